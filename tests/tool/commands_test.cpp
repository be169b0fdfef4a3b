// Each command against the library it wraps: the tool must print exactly
// what the library answers (or write exactly the file it writes) and turn
// every failure into exit status 1 with the library's message.
#include <gtest/gtest.h>
#include <ravelin.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "fixtures.h"
#include "tool_run.h"
#include "value_cases.h"

using tool::run;

namespace {

// The result of one library read. An empty text means the read failed and err says why; a text
// together with a non-empty err is a report that came with a warning.
struct Answer {
    std::string text, err;
};
Answer lib_read(const std::string &path) {
    // The report is stored in a std::string before the error is asked for, and the error is
    // fetched right after the read it belongs to. Another library call placed between the two
    // could mix up the answers of different files.
    std::string text = ravelin_read(path.c_str());
    return {text, ravelin_last_error()};
}

// JSON text with the whitespace between tokens removed and the hex digits
// of \u escapes in lower case (yyjson writes them in upper case).
std::string minify(const std::string &json) {
    std::string out;
    bool in_string = false, escaped = false;
    int hex = 0;
    for (char c : json) {
        if (in_string) {
            if (hex > 0) {
                hex--;
                if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
            } else if (escaped) {
                // An escape covers one character, so the flag falls at once. In \" the quote
                // therefore does not end the string, while in \\" the second backslash uses up the
                // escape and the quote after it does.
                escaped = false;
                if (c == 'u') hex = 4;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            // Reached only outside strings, because the in_string branch is tried first; spaces
            // inside a value are kept and still compared.
            continue;
        }
        out += c;
    }
    return out;
}

// The tool's record of `path`: its "file" member, then `rest` (the
// members after a report's opening brace). Paths here are plain ASCII.
std::string record(const std::string &path, const std::string &rest) {
    // The closing brace must come from rest. With the path a.jpg and the rest "error":"x"} the
    // result is {"file":"a.jpg","error":"x"}. The path is put in without escaping, so one with a
    // quote or backslash would give a wrong expectation.
    return "{\"file\":\"" + path + "\"," + rest;
}

}  // namespace

// The expected output is built from the library's own answer for each file and compared as one
// string, so order, separators and failed files are all checked together. The two unreadable files
// sit among good ones, which shows that the tool carries on after a failure.
TEST(Read, PrintsOneRecordPerFileInOrderFailuresIncluded) {
    std::vector<std::string> files = fx::all_samples();
    // The missing file goes to index 1, and the later insertions come after it, so files[1] still
    // names it in the check near the end of this test.
    files.insert(files.begin() + 1, fx::temp_path("missing.jpg"));
    std::string corrupt = fx::temp_path("corrupt.jpg");
    // The first two bytes are the JPEG start-of-image marker, but the next one is not the 0xFF
    // that opens a marker. The file is thus recognised as a JPEG and then refused as corrupt, not
    // as an unknown format.
    fx::write_file(corrupt, {0xFF, 0xD8, 0x00, 0x00});
    files.insert(files.end() - 1, corrupt);
    // A PNG whose image data is garbage: reported, with a warning.
    fx::Bytes png = fx::read_file(fx::sample("rgba8.png"));
    std::string text = fx::str(png);
    // The offset 6 skips the four letters of the chunk type and the two-byte zlib header, and the
    // 24 bytes after them are overwritten. The chunk's length is untouched, so the file keeps its
    // PNG structure and only decoding the pixels fails.
    for (std::size_t k = text.find("IDAT") + 6, end = k + 24; k < end; k++) png[k] = 0x55;
    files.push_back(fx::temp_path("bad-idat.png"));
    fx::write_file(files.back(), png);
    std::string want;
    for (const std::string &f : files) {
        Answer a = lib_read(f);
        // An empty report makes an error record. Otherwise a non-empty error becomes a "warning"
        // member between "file" and the report's own members, and substr(1) drops the report's
        // opening brace because record() has already written one.
        if (a.text.empty()) {
            want += record(f, "\"error\":\"" + a.err + "\"}") + "\n";
        } else {
            std::string warning = a.err.empty() ? "" : "\"warning\":\"" + a.err + "\",";
            want += record(f, warning + a.text.substr(1)) + "\n";
        }
    }
    // Since want is made from library answers, the comparison with the tool could pass without any
    // failure or warning in it. These two checks first make sure that the corrupt JPEG and the
    // damaged PNG really produced them.
    EXPECT_NE(want.find(record(corrupt, "\"error\":\"corrupt JPEG: " + corrupt + "\"}")), std::string::npos);
    ASSERT_NE(want.find(record(files.back(), "\"warning\":\"cannot decode image (")), std::string::npos)
        << want.substr(want.rfind("{\"file\""));

    std::vector<std::string> args{"read"};
    args.insert(args.end(), files.begin(), files.end());
    tool::Run r = run(args);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, want);
    // The two failures are the missing and the corrupt file. The PNG with damaged image data has a
    // report, so its warning does not count as a failure.
    EXPECT_EQ(r.err, "ravelin: 2 of " + std::to_string(files.size()) + " files failed\n");
    EXPECT_NE(r.out.find(record(files[1], "\"error\":\"cannot read " + files[1] + ": No such file or directory\"}")),
              std::string::npos);

    tool::Run one = run({"read", fx::sample("canon-a20.jpg")});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.err, "");
}

// The output is compared as text after minify(), not as parsed JSON. A parser could merge repeated
// keys, reorder members or rewrite numbers, which are the very changes this test has to notice.
TEST(Read, PrettyKeepsRepeatedKeysOrderNumbersAndRawBytes) {
    // Two EXIF blocks (two "exif" members), a text with a byte that is not
    // UTF-8 (reported as its Latin-1 character) and a quote, and a number in
    // exponent form.
    fx::Bytes first = fx::tiff({{{{0x010F, fx::bytes_(2, fx::bytes("A\xff\"B"))},
                                   {0x011A, fx::rationals({{12345678, 10}})}}}});
    // This block holds only Model and the first holds no Model, so a tool that merged the two
    // blocks or kept just one of them could not give the expected text.
    fx::Bytes second = fx::tiff({{{{0x0110, fx::ascii("Second")}}}}, true);
    std::string path = fx::temp_path("two-exif.jpg");
    fx::write_file(path, fx::jpeg_with({fx::exif_app1(first), fx::exif_app1(second)}));

    std::vector<std::string> files = fx::all_samples();
    // Samples that the library cannot read are left out, because the run below must end with
    // status 0 and nothing on standard error. Samples with only a warning stay in.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const std::string &f) { return lib_read(f).text.empty(); }),
                files.end());
    files.insert(files.begin(), path);
    std::string compact;
    for (const std::string &f : files) {
        Answer a = lib_read(f);
        std::string warning = a.err.empty() ? "" : "\"warning\":\"" + a.err + "\",";
        // No newline is added after a record, unlike in the test above: minify() removes the
        // whitespace between records as well as inside them.
        compact += record(f, warning + a.text.substr(1));
    }
    // Byte 0xFF is reported as U+00FF, which is C3 BF in UTF-8, and the quote comes out escaped.
    // 12345678/10 is 1234567.8, written with six significant digits as 1.23457e+06. This pins the
    // library's text before the tool is held to it.
    ASSERT_NE(compact.find("\"exif\":{\"Make\":\"A\xc3\xbf\\\"B\",\"XResolution\":1.23457e+06},"
                           "\"exif\":{\"Model\":\"Second\"}"),
              std::string::npos)
        << compact.substr(0, 300);

    std::vector<std::string> args{"read", "--pretty"};
    args.insert(args.end(), files.begin(), files.end());
    tool::Run r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The layout has to be checked on the raw output, since minify() takes the indentation away
    // before the next comparison.
    EXPECT_TRUE(r.out.starts_with("{\n    \"file\": ")) << r.out.substr(0, 80);
    EXPECT_EQ(minify(r.out), compact);
}

TEST(Query, GetAndGpsPrintTheLibraryAnswerAndANewline) {
    struct Case {
        std::string file, tag;  // tag empty: gps
    } cases[] = {
        {"canon-a20.jpg", "Make"},
        {"canon-a20.jpg", "0x0110"},
        {"nikon-coolpix-gps.jpg", "GPS:Latitude"},
        {"nikon-coolpix-gps.jpg", ""},
        {"iphone4-gps-be.jpg", ""},
        {"nikon-d1x-iptc.jpg", "Keywords"},
        {"photoshop-iptc-xmp.jpg", "xmp"},
        {"text-chunks.png", "Title"},
    };
    for (const Case &c : cases) {
        std::string path = fx::sample(c.file);
        std::string want = c.tag.empty() ? ravelin_gps(path.c_str())
                                         : ravelin_get(path.c_str(), c.tag.c_str());
        // An empty answer would mean that the sample lacks the value, and the case would then no
        // longer test a successful query. It stops here before the tool is run.
        ASSERT_NE(want, "") << c.file << " " << c.tag;
        tool::Run r = c.tag.empty() ? run({"gps", path}) : run({"get", path, c.tag});
        EXPECT_EQ(r.status, 0) << c.file << " " << c.tag;
        EXPECT_EQ(r.out, want + "\n") << c.file << " " << c.tag;
        EXPECT_EQ(r.err, "") << c.file << " " << c.tag;
    }
}

TEST(Query, NoAnswerOrAFailureExitsOneWithAMessage) {
    std::string canon = fx::sample("canon-a20.jpg"), bmp = fx::sample("rgb24.bmp");
    std::string missing = fx::temp_path("missing.png");
    std::string corrupt = fx::temp_path("corrupt.jpg");
    fx::write_file(corrupt, {0xFF, 0xD8, 0x00, 0x00});
    // The "no GPS position" case below needs a readable file without a position; this confirms
    // that the sample is one.
    ASSERT_STREQ(ravelin_gps(canon.c_str()), "");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"get", canon, "Artist"}, "ravelin: no value for Artist in " + canon + "\n"},
        {{"get", bmp, "Make"}, "ravelin: no value for Make in " + bmp + "\n"},
        {{"gps", canon}, "ravelin: no GPS position in " + canon + "\n"},
        {{"get", missing, "Make"}, "ravelin: cannot read " + missing + ": No such file or directory\n"},
        {{"gps", missing}, "ravelin: cannot read " + missing + ": No such file or directory\n"},
        {{"get", corrupt, "Make"}, "ravelin: corrupt JPEG: " + corrupt + "\n"},
    };
    for (const Case &c : cases) {
        tool::Run r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
    }
}

// An unknown name gives status 2. For one file and one tag it comes with the usage text; with -t
// or several files it becomes the error of each file that cannot answer it, and standard error
// gets only the count. In records, a known tag that the file lacks is simply left out and the
// status is 0.
TEST(Query, ANameThatIsNoTagIsAUsageErrorUnlessAPngKeywordAnswersIt) {
    std::string canon = fx::sample("canon-a20.jpg"), bmp = fx::sample("rgb24.bmp");
    std::string png = fx::sample("text-chunks.png"), typo_png = fx::temp_path("typo-keyword.png");
    // The misspelt name is a text keyword in this PNG, so the same query that is an error for the
    // other files has an answer here. Whether a name is unknown is thus decided file by file.
    fx::write_file(typo_png, fx::png_with({fx::text_chunk("Mkae", "kept")}));
    std::string usage = "usage: ravelin get [OPTIONS] PATH... TAG\nTry 'ravelin help get' for more information.\n";
    // Unlike record(), this ends the line, so the expected records of several files can be joined
    // directly.
    auto rec = [](const std::string &file, const std::string &rest) {
        return "{\"file\":\"" + file + "\"," + rest + "\n";
    };
    // It carries the closing brace, so it must come last in a record, after the tags that were
    // found: "Make":"Canon" first, then the error.
    std::string unknown = "\"error\":\"unknown tag 'Mkae'\"}";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"get", canon, "Mkae"}, 2, "", "ravelin: get: unknown tag 'Mkae'\n" + usage},
        {{"get", bmp, "Mkae"}, 2, "", "ravelin: get: unknown tag 'Mkae'\n" + usage},
        {{"get", png, "Mkae"}, 2, "", "ravelin: get: unknown tag 'Mkae'\n" + usage},
        {{"get", typo_png, "Mkae"}, 0, "kept\n", ""},
        // a known name the file lacks, and a malformed number, stay what they were
        {{"get", canon, "GPSLatitude"}, 1, "", "ravelin: no value for GPSLatitude in " + canon + "\n"},
        {{"get", canon, "0x1G"}, 1, "", "ravelin: malformed query: '0x1G'\n"},
        {{"get", "-t", "Mkae", canon}, 2, rec(canon, unknown), "ravelin: 1 of 1 files failed\n"},
        {{"get", "-t", "Make,Mkae", canon, typo_png},
         2,
         rec(canon, "\"Make\":\"Canon\"," + unknown) + rec(typo_png, "\"Mkae\":\"kept\"}"),
         "ravelin: 1 of 2 files failed\n"},
        {{"get", "--csv", canon, typo_png, "Mkae"},
         2,
         "file,Mkae,error\n" + canon + ",,unknown tag 'Mkae'\n" + typo_png + ",kept,\n",
         "ravelin: 1 of 2 files failed\n"},
        {{"get", "-t", "Make,GPSLatitude", canon}, 0, rec(canon, "\"Make\":\"Canon\"}"), ""},
    };
    for (const Case &c : cases) {
        std::string shown = c.args[1] + " " + c.args.back();
        tool::Run r = run(c.args);
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

TEST(Write, SetCopyAndStripWriteTheLibrarysFiles) {
    // The tool keeps the image data unless told to re-encode, and the
    // copies of a value in step unless told not to.
    struct OptionReset {
        // The options are set for the library as a whole, not for one call, so they would carry
        // over into later tests in this process. A destructor puts them back even when an ASSERT
        // leaves the test early.
        ~OptionReset() {
            ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0);
            ravelin_set_option(RAVELIN_OPT_SYNC, 0);
        }
    } reset;
    std::string jpg = fx::sample("photoshop-iptc-xmp.jpg"), png = fx::sample("photoshop-xmp.png");
    std::string gps = fx::sample("nikon-coolpix-gps.jpg");
    struct Case {
        std::vector<std::string> args;  // the output path is args.back() + the suffix
    } cases[] = {
        {{"set", jpg, "Artist", "Jane Doe", "set-artist.jpg"}},
        {{"set", "--no-sync", jpg, "Artist", "Jane Doe", "set-artist-alone.jpg"}},
        {{"set", jpg, "GPS:latitude", "-33.8688", "set-lat.jpg"}},
        {{"set", png, "Comment", "taken at dawn", "set-comment.png"}},
        {{"set", png, "Keywords", "sunset", "set-keywords.jpg"}},
        {{"add", jpg, "Keywords", "sunset", "add-keywords.jpg"}},
        {{"copy", gps, png, "copy.png"}},
        {{"copy", jpg, fx::sample("rgb24.bmp"), "copy.jpg"}},
        {{"strip", jpg, "strip.jpg"}},
        {{"strip", png, "strip.bmp"}},
        {{"remove", jpg, "XMP", "remove-xmp.jpg"}},
        {{"remove", png, "Software", "remove-software.png"}},
        {{"set", jpg, "dc:title", "Sunset", "set-title.jpg"}},
        {{"add", png, "dc:subject", "paris", "add-subject.png"}},
        {{"remove", jpg, "XMP-dc:sub*", "remove-glob.jpg"}},
        {{"set", "--reencode", jpg, "Artist", "Jane Doe", "reencode-artist.jpg"}},
        {{"strip", "--reencode", "--quality", "70", jpg, "reencode-q70.jpg"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> a = c.args;
        std::string name = a.back();
        a.pop_back();
        std::string by_tool = fx::temp_path("tool-" + name), by_lib = fx::temp_path("lib-" + name);
        // Only the first argument after the command is looked at here and for --no-sync below, so
        // in the cases these options must stand directly after the command. The options are set
        // anew for each case, so none takes over the settings of the case before.
        bool reencode = a[1] == "--reencode";
        ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, reencode ? 0 : 1);
        ravelin_set_option(RAVELIN_OPT_SYNC, a[1] == "--no-sync" ? 0 : 1);
        ravelin_set_option(RAVELIN_OPT_JPEG_QUALITY, name == "reencode-q70.jpg" ? 70 : 95);
        std::vector<std::string> opts;
        // Moves the leading options from a to opts, so that the library calls find their operands
        // at fixed places. For strip --reencode --quality 70 FILE the first pass takes one word
        // and the second takes two, because --quality has a value, leaving strip FILE.
        while (a[1].starts_with("--")) {
            int n = a[1] == "--quality" ? 2 : 1;
            opts.insert(opts.end(), a.begin() + 1, a.begin() + 1 + n);
            a.erase(a.begin() + 1, a.begin() + 1 + n);
        }
        // Stays 0 if no command name matches, so a case with a command not handled here fails at
        // the assertion instead of passing unnoticed.
        int ok = 0;
        if (a[0] == "set") ok = ravelin_set(a[1].c_str(), by_lib.c_str(), a[2].c_str(), a[3].c_str());
        if (a[0] == "add") ok = ravelin_add(a[1].c_str(), by_lib.c_str(), a[2].c_str(), a[3].c_str());
        if (a[0] == "remove") ok = ravelin_remove(a[1].c_str(), by_lib.c_str(), a[2].c_str());
        if (a[0] == "copy") ok = ravelin_copy(a[1].c_str(), a[2].c_str(), by_lib.c_str());
        if (a[0] == "strip") ok = ravelin_strip(a[1].c_str(), by_lib.c_str());
        ASSERT_EQ(ok, 1) << name << ": " << ravelin_last_error();

        // The output path goes where the command takes it.
        std::vector<std::string> args = a;
        bool edits = a[0] == "set" || a[0] == "add" || a[0] == "remove";
        // For set, add and remove the output follows the input, at index 2; for copy and strip it
        // goes last. This must happen before the options are put back at index 1, as they would
        // shift those places: set IN Artist X becomes set IN OUT Artist X, and only then set
        // --no-sync IN OUT Artist X.
        args.insert(args.begin() + (edits ? 2 : a.size()), by_tool);
        args.insert(args.begin() + 1, opts.begin(), opts.end());
        tool::Run r = run(args);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out + r.err, "") << name;
        fx::Bytes want = fx::read_file(by_lib);
        // Two empty results would compare equal, so the library's file must have content. The
        // bytes are compared inside EXPECT_TRUE, which keeps a failure from printing both images.
        EXPECT_FALSE(want.empty()) << name;
        EXPECT_TRUE(fx::read_file(by_tool) == want) << name << " differs from the library's file";
    }
    // By default the XMP and IPTC copies of the artist followed the edit.
    std::string synced = fx::temp_path("tool-set-artist.jpg"), alone = fx::temp_path("tool-set-artist-alone.jpg");
    EXPECT_STREQ(ravelin_get(synced.c_str(), "dc:creator"), "Jane Doe");
    EXPECT_STREQ(ravelin_get(synced.c_str(), "By-line"), "Jane Doe");
    // With --no-sync only the EXIF artist changed, so the XMP creator still has the value that the
    // sample came with.
    EXPECT_STREQ(ravelin_get(alone.c_str(), "dc:creator"), "Test author string for metadata-extractor");
}

TEST(Write, FailuresExitOneWithTheLibraryMessageAndWriteNothing) {
    std::string jpg = fx::sample("canon-a20.jpg"), bmp = fx::sample("rgb24.bmp");
    std::string missing = fx::temp_path("missing.jpg"), out = fx::temp_path("never.jpg");
    std::string bad_dir = fx::temp_path("no-such-dir") + "/out.jpg";
    // The library's own words for a key JPEG cannot hold.
    ASSERT_EQ(ravelin_set(jpg.c_str(), out.c_str(), "Comment", "x"), 0);
    // Taken straight after the refused call, before another library call can replace it. Two cases
    // below expect it: a single refused edit, and a chain whose first edit would have succeeded.
    std::string comment_err = ravelin_last_error();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"set", bmp, out, "Make", "x"}, "set: BMP has no metadata support"},
        {{"set", jpg, out, "Comment", "x"}, comment_err},
        {{"set", missing, out, "Make", "x"}, "cannot read " + missing + ": No such file or directory"},
        {{"copy", missing, jpg, out}, "copy: cannot load source " + missing},
        {{"copy", jpg, missing, out}, "copy: cannot load target " + missing},
        {{"strip", missing, out}, "cannot read " + missing + ": No such file or directory"},
        {{"strip", jpg, bad_dir}, "cannot write " + bad_dir + ": No such file or directory"},
        {{"remove", bmp, out, "GPS"}, "remove: BMP has no metadata support"},
        // A chain fails as a whole: the first edit's result is not left behind.
        {{"set", jpg, out, "Artist", "x", "Comment", "x"}, comment_err},
        {{"remove", jpg, out, "Artist", "NoSuchKey"}, "remove: unknown key 'NoSuchKey'"},
        {{"add", jpg, out, "Keywords", "x", "Caption-Abstract", "x"}, "add: Caption-Abstract is not repeatable"},
    };
    for (const Case &c : cases) {
        tool::Run r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, "ravelin: " + c.err + "\n");
        // All cases but the one with the bad directory name this same output, and it is not
        // removed in between. A file left behind by one case therefore makes the later ones fail
        // too; the first message is the one to look at.
        EXPECT_FALSE(fx::file_exists(out)) << c.err;
    }
}

// The checks of set, through the tool: the library's reason, exit status 1
// and no file for a refused value; a taken one reads back as given.
TEST(Write, SetChecksValuesAsTheLibraryDoes) {
    std::string jpg = fx::sample("canon-a20.jpg"), out = fx::temp_path("checked.jpg");
    for (const fx::ValueCase &c : fx::VALUE_CASES) {
        // The output path is shared by all values. Without this, the file written for an accepted
        // value would still be there when the next refused one is checked for having written
        // nothing.
        std::remove(out.c_str());
        tool::Run r = run({"set", jpg, out, c.key, c.value});
        std::string shown = std::string(c.key) + " '" + c.value + "'";
        // A null why marks a value that must be accepted. A null get then means that only the exit
        // status is checked, and a non-null one is what get must print for the key afterwards.
        if (!c.why) {
            EXPECT_EQ(r.status, 0) << shown << ": " << r.err;
            if (c.get) {
                EXPECT_EQ(run({"get", out, c.key}).out, std::string(c.get) + "\n") << shown;
            }
            continue;
        }
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.err, std::string("ravelin: set: invalid value for ") + c.key + ": '" + c.value + "' (" + c.why +
                             ")\n");
        EXPECT_FALSE(fx::file_exists(out)) << shown;
    }
}

// help tags lists every name of the library's tables once, in its group
// with its type and count; a group asked for keeps to that group.
TEST(Help, TagsListsTheLibrarysTable) {
    tool::Run r = run({"help", "tags"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;  // of the table, after its head
    std::size_t table = r.out.find("\nGROUP ");
    ASSERT_NE(table, std::string::npos);
    // The search starts one past the newline found before GROUP, so it finds the end of the
    // heading line and the first row begins just after it. Text after the last newline of the
    // output would not be collected.
    for (std::size_t at = r.out.find('\n', table + 1) + 1, nl; (nl = r.out.find('\n', at)) != std::string::npos;
         at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    // The fields of a table line: group, name, type, count, set, values.
    auto fields = [](const std::string &line) {
        // The first five columns are split at runs of spaces and the remainder is kept whole,
        // since it can contain spaces itself. A row that ends after the fifth column gets an empty
        // sixth field. A line with fewer than five columns would make substr throw.
        std::vector<std::string> f;
        std::size_t at = 0;
        for (int i = 0; i < 5; i++) {
            std::size_t start = line.find_first_not_of(' ', at), end = line.find(' ', start);
            f.push_back(line.substr(start, end - start));
            at = end;
        }
        std::size_t rest = line.find_first_not_of(' ', at);
        f.push_back(rest == std::string::npos ? "" : line.substr(rest));
        return f;
    };
    // Returns every matching row, so that callers can tell a missing name from a repeated one. The
    // group prefix, with its space, is tested before the line is split, so fields() is not called
    // on lines that do not belong to the group.
    auto listed = [&](const std::string &group, const std::string &name) {
        std::vector<std::vector<std::string>> found;
        for (const std::string &l : lines)
            if (l.rfind(group + " ", 0) == 0 && fields(l)[1] == name) found.push_back(fields(l));
        return found;
    };
    // Indexed by the number of row.dir, so the order here has to follow the values of that enum.
    // If the enum changes, names would be looked up in the wrong group.
    const char *dirs[] = {"EXIF", "IFD0", "ExifIFD", "GPS"};
    for (const ravelin::TagRow &row : ravelin::EXIF_TAGS) {
        auto f = listed(dirs[static_cast<int>(row.dir)], row.name);
        // WhiteBalance and the other names of two rows show twice.
        ASSERT_FALSE(f.empty()) << row.name;
        EXPECT_EQ(f[0][4], ravelin::tag_settable(row) ? "yes" : "no") << row.name;
    }
    for (const ravelin::TagRow &row : ravelin::GPS_TAGS) {
        auto f = listed("GPS", row.name);
        ASSERT_EQ(f.size(), 1u) << row.name;
        EXPECT_EQ(f[0][2], ravelin::tiff_type_name(row.type)) << row.name;
        EXPECT_EQ(f[0][4], "yes") << row.name;
    }
    for (const ravelin::IptcRow &row : ravelin::IPTC_TAGS) EXPECT_EQ(listed("IPTC", row.name).size(), 1u) << row.name;
    auto orientation = listed("IFD0", "Orientation");
    ASSERT_EQ(orientation.size(), 1u);
    // One row is compared in full to fix the order and wording of all six columns; the loops above
    // look at single columns only.
    EXPECT_EQ(orientation[0], (std::vector<std::string>{"IFD0", "Orientation", "SHORT", "1", "yes", "1-8"}));
    auto date = listed("IFD0", "DateTime");
    ASSERT_EQ(date.size(), 1u);
    EXPECT_EQ(date[0][5], "another name of ModifyDate; YYYY:MM:DD HH:MM:SS");
    auto keywords = listed("IPTC", "Keywords");
    ASSERT_EQ(keywords.size(), 1u);
    EXPECT_EQ(keywords[0][5], "2:25, repeatable (add appends)");
    EXPECT_EQ(listed("GPS", "GPS:latitude").size(), 1u);
    EXPECT_EQ(listed("XMP", "xmp").size(), 1u);
    // What get and set do with the GPS names is said.
    for (const char *part : {"get with a GPS name answers the stored entry", "take decimal degrees"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part;

    // The arguments are given in both lower and upper case, and exif stands for three groups of
    // the table.
    struct Group {
        const char *arg;
        std::vector<std::string> groups;
    } groups[] = {{"gps", {"GPS"}}, {"IPTC", {"IPTC"}}, {"exif", {"IFD0", "ExifIFD", "EXIF"}}};
    for (const Group &g : groups) {
        tool::Run one = run({"help", "tags", g.arg});
        ASSERT_EQ(one.status, 0) << g.arg;
        std::size_t table = one.out.find("\nGROUP ");
        ASSERT_NE(table, std::string::npos);
        std::size_t rows = 0;
        for (std::size_t at = one.out.find('\n', table + 1) + 1, nl; (nl = one.out.find('\n', at)) != std::string::npos;
             at = nl + 1, rows++) {
            // The group is the text up to the row's first space. Each row must belong to one of
            // the expected groups, but a group with no rows at all would not be noticed here.
            std::string group = one.out.substr(at, one.out.find(' ', at) - at);
            EXPECT_NE(std::find(g.groups.begin(), g.groups.end(), group), g.groups.end()) << g.arg << ": " << group;
        }
        // With no rows the loop above would check nothing and pass, so a minimum number of rows is
        // required for each argument.
        EXPECT_GT(rows, 30u) << g.arg;
    }
}
