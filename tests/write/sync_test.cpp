/*
 * Checks that an edit to one metadata key is carried to the matching EXIF, XMP and IPTC copies
 * when RAVELIN_OPT_SYNC is on, and that no missing copy is created. Each test writes a small JPEG
 * to a temp path, edits it into a second file and reads the result back through ravelin_get, so
 * the checks go through the library's public calls. The option outlives a single call, so a scope
 * guard turns it on and off around the code that needs it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "ravelin.h"

using fx::Bytes;

namespace {

std::string xmp(const std::string &props) {
    // The props text is pasted in unescaped, so it must be well-formed XML and use only prefixes
    // declared here.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">" +
           props + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A file holding each value in all three places, and one holding it in EXIF alone.
Bytes all_copies() {
    // The starting values agree in all three blocks, so a copy that an edit missed shows up as
    // "Old" or the 2001 date. GPSLatitude is the exception: it is in XMP only.
    return fx::jpeg_with(
        {fx::exif_app1(fx::tiff({fx::TiffDir{{{0x013B, fx::ascii("Old")}, {0x8769, {}, 1}}},
                                 fx::TiffDir{{{0x9003, fx::ascii("2001:04:21 11:06:44")},
                                              {0x9011, fx::ascii("+02:00")}}}})),
         fx::xmp_app1(xmp("<dc:creator><rdf:Seq><rdf:li>Old</rdf:li></rdf:Seq></dc:creator>"
                          "<dc:subject><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag></dc:subject>"
                          "<exif:DateTimeOriginal>2001-04-21T11:06:44+02:00</exif:DateTimeOriginal>"
                          "<exif:GPSLatitude>1,0N</exif:GPSLatitude>")),
         fx::app13_iptc(fx::cat({fx::iim(2, 80, "Old"), fx::iim(2, 25, "a"), fx::iim(2, 55, "20010421"),
                                 fx::iim(2, 60, "110644+0200")}))});
}

// The destructor also runs when a failed ASSERT returns early, so the option can't leak into later
// tests. It sets 0 rather than the earlier value, so an inner guard would end an outer one.
struct SyncOn {
    SyncOn() { ravelin_set_option(RAVELIN_OPT_SYNC, 1); }
    ~SyncOn() { ravelin_set_option(RAVELIN_OPT_SYNC, 0); }
};

std::vector<std::string> answers(const std::string &path, const std::vector<const char *> &keys) {
    std::vector<std::string> out;
    // Each result is copied into a string before the next call. A key the file lacks is expected
    // to read as "", not null, which std::string could not take.
    for (const char *k : keys) out.push_back(ravelin_get(path.c_str(), k));
    return out;
}

int32_t edit(const std::string &in, const std::string &out, std::vector<ravelin_edit_op> ops) {
    return ravelin_edit(in.c_str(), out.c_str(), ops.data(), ops.size());
}

}  // namespace

TEST(Sync, EveryCopyTheFileHoldsTakesTheEdit) {
    std::string in = fx::temp_path("sync-all.jpg"), out = fx::temp_path("sync-all-out.jpg");
    fx::write_file(in, all_copies());
    const std::vector<const char *> artist = {"Artist", "dc:creator", "By-line"};
    // One moment is split differently in each block: EXIF keeps the offset in its own tag, XMP
    // holds one string, IPTC has a date and a time. Setting DateTimeOriginal to 09:30:00 without a
    // zone leaves +02:00 in place, so IPTC time becomes 093000+0200, while an XMP value ending in
    // -05:00 replaces the offset.
    const std::vector<const char *> date = {"DateTimeOriginal", "OffsetTimeOriginal", "XMP-exif:DateTimeOriginal",
                                            "DateCreated", "TimeCreated"};
    struct Case {
        ravelin_edit_op op;
        std::vector<const char *> keys;
        std::vector<std::string> want;
    } cases[] = {
        {{RAVELIN_EDIT_SET, "Artist", "Jane"}, artist, {"Jane", "Jane", "Jane"}},
        {{RAVELIN_EDIT_SET, "XMP-dc:creator", "Bob"}, artist, {"Bob", "Bob", "Bob"}},
        {{RAVELIN_EDIT_SET, "By-line", "Ann"}, artist, {"Ann", "Ann", "Ann"}},
        {{RAVELIN_EDIT_REMOVE, "dc:creator", nullptr}, artist, {"", "", ""}},
        // By-line holds 32 bytes: the cut falls before the two-byte character.
        {{RAVELIN_EDIT_SET, "Artist", "0123456789012345678901234567890\xC3\xA9"},
         artist,
         {"0123456789012345678901234567890\xC3\xA9", "0123456789012345678901234567890\xC3\xA9",
          "0123456789012345678901234567890"}},
        {{RAVELIN_EDIT_SET, "DateTimeOriginal", "2024:05:01 09:30:00"},
         date,
         {"2024:05:01 09:30:00", "+02:00", "2024-05-01T09:30:00+02:00", "20240501", "093000+0200"}},
        {{RAVELIN_EDIT_SET, "XMP-exif:DateTimeOriginal", "2023-02-03T04:05:06-05:00"},
         date,
         {"2023:02:03 04:05:06", "-05:00", "2023-02-03T04:05:06-05:00", "20230203", "040506-0500"}},
        {{RAVELIN_EDIT_SET, "Keywords", "z"}, {"dc:subject", "Keywords"}, {"z", "z"}},
        {{RAVELIN_EDIT_ADD, "dc:subject", "b"}, {"dc:subject", "2:25"}, {"a; b", "a"}},
        {{RAVELIN_EDIT_SET, "GPS:latitude", "-48.8584"}, {"XMP-exif:GPSLatitude"}, {"48,51.504S"}},
    };
    SyncOn sync;
    // Every case starts again from the untouched input and overwrites out, so the order of cases
    // doesn't matter. In the GPS case, -48.8584 becomes 48 degrees and 0.8584 * 60 = 51.504
    // minutes, with S for the minus sign.
    for (const Case &c : cases) {
        // Stops at a failed edit, since out could still hold the previous case's result.
        ASSERT_EQ(edit(in, out, {c.op}), 1) << c.op.key << ": " << ravelin_last_error();
        EXPECT_EQ(answers(out, c.keys), c.want) << c.op.key;
    }
    // An add to dc:subject extends the IPTC list as well: every item is a dataset.
    ASSERT_EQ(edit(in, out, {{RAVELIN_EDIT_ADD, "dc:subject", "b"}}), 1);
    // Input and output are the same path here, so this also covers editing a file in place.
    EXPECT_EQ(ravelin_remove(out.c_str(), out.c_str(), "dc:subject"), 1);
    EXPECT_EQ(answers(out, {"dc:subject", "Keywords"}), (std::vector<std::string>{"", ""}));
}

TEST(Sync, NoCopyIsMadeAndNothingChangesWithSyncOff) {
    std::string in = fx::temp_path("sync-exif.jpg"), out = fx::temp_path("sync-exif-out.jpg");
    fx::write_file(in, fx::jpeg_with({fx::exif_app1(fx::tiff({fx::TiffDir{{{0x013B, fx::ascii("Old")}}}}))}));
    {
        // The inner block ends the guard before the second half, which needs sync off.
        SyncOn sync;
        ASSERT_EQ(ravelin_set(in.c_str(), out.c_str(), "Artist", "Jane"), 1);
    }
    // The empty "xmp" answer shows that no packet was added, not just that dc:creator is absent.
    EXPECT_EQ(answers(out, {"Artist", "dc:creator", "By-line", "xmp"}),
              (std::vector<std::string>{"Jane", "", "", ""}));
    std::string all = fx::temp_path("sync-off.jpg");
    fx::write_file(all, all_copies());
    ASSERT_EQ(ravelin_set(all.c_str(), out.c_str(), "Artist", "Jane"), 1);
    EXPECT_EQ(answers(out, {"Artist", "dc:creator", "By-line"}), (std::vector<std::string>{"Jane", "Old", "Old"}));
}
