// XMP read and edited, checked by exiftool: property values as it reads
// them, and edits that change the named properties and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "interop_support.h"
#include "ravelin.h"

namespace {

using interop::run;
using interop::TagMap;

// The samples with an XMP packet, and a copy of a camera file given one by
// exiftool with every form its writer uses (structures, arrays of them,
// language alternatives, escaped text).
std::vector<std::string> xmp_files() {
    std::vector<std::string> files;
    for (const std::string &f : fx::all_samples())
        if (*ravelin_get(f.c_str(), "xmp")) files.push_back(f);
    std::string rich = fx::temp_path("exiftool-xmp.jpg");
    fx::write_file(rich, fx::read_file(fx::sample("canon-a20.jpg")));
    run("exiftool -q -overwrite_original -XMP-dc:Title=Hello -XMP-dc:Title-de=Hallo -XMP-dc:Subject=a "
        "-XMP-dc:Subject='b;c' -XMP-dc:Creator=Ann -XMP-xmp:Rating=3 -XMP-photoshop:City=Paris "
        "-XMP-exif:GPSLatitude='48.8584 N' -XMP-exif:GPSLongitude='2.2945 E' "
        "-XMP-iptcCore:CreatorWorkEmail=a@b.c -XMP-microsoft:RatingPercent=50 "
        "-XMP-mwg-rs:RegionInfo='{AppliedToDimensions={W=100,H=80,Unit=pixel},"
        "RegionList=[{Name=Face,Type=Face,Area={X=0.5,Y=0.5,W=0.1,H=0.1,Unit=normalized}}]}' "
        "-XMP-dc:Description='two & <b>' '" + rich + "'");
    files.push_back(rich);
    return files;
}

// exiftool's XMP tags of a file, but the ones an edit names.
TagMap xmp_tags(const std::string &path, const std::vector<std::string> &named) {
    TagMap all = interop::read_tags({path})[0], out;
    for (const auto &[k, v] : all) {
        if (!k.starts_with("XMP:XMP-")) continue;
        bool edited = false;
        for (const std::string &n : named) edited = edited || k.starts_with("XMP:" + n);
        if (!edited) out[k] = v;
    }
    return out;
}

}  // namespace

TEST(InteropXmp, EditsChangeOnlyTheNamedProperties) {
    NEED_EXIFTOOL();
    const ravelin_edit_op ops[] = {
        {RAVELIN_EDIT_SET, "dc:title", "Sunset \xC3\xBC" "ber"},
        {RAVELIN_EDIT_ADD, "dc:subject", "paris"},
        {RAVELIN_EDIT_SET, "XMP-photoshop:City", "Lyon"},
        {RAVELIN_EDIT_REMOVE, "XMP-exif:GPS*", nullptr},
    };
    // exiftool's names of what the ops touch (a title's languages included).
    const std::vector<std::string> named = {"XMP-dc:Title", "XMP-dc:Subject", "XMP-photoshop:City",
                                            "XMP-exif:GPS"};
    std::vector<std::string> files = xmp_files();
    ASSERT_GE(files.size(), 5u);
    for (int keep : {0, 1}) {
        ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, keep);
        for (const std::string &in : files) {
            std::string out = fx::temp_path("xmp-edited" + in.substr(in.rfind('.')));
            ASSERT_EQ(ravelin_edit(in.c_str(), out.c_str(), ops, 4), 1) << in << ": " << ravelin_last_error();
            TagMap before = xmp_tags(in, named), after = xmp_tags(out, named);
            // The toolkit's name is kept; only the packet's layout changed.
            EXPECT_EQ(after, before) << in << " keep " << keep;
            TagMap all = interop::read_tags({out})[0];
            EXPECT_EQ(all["XMP:XMP-dc:Title"], "Sunset \xC3\xBC" "ber") << in;
            EXPECT_EQ(all["XMP:XMP-photoshop:City"], "Lyon") << in;
            EXPECT_NE(all["XMP:XMP-dc:Subject"].find("paris"), std::string::npos) << in;
            EXPECT_EQ(all.count("XMP:XMP-exif:GPSLatitude"), 0u) << in;
            EXPECT_EQ(interop::read_warnings({out})[0], interop::read_warnings({in})[0]) << in;
        }
    }
    ravelin_set_option(RAVELIN_OPT_KEEP_PIXELS, 0);
}

// What get answers is what exiftool reads, where both name a property alike.
TEST(InteropXmp, GetAgreesWithExiftool) {
    NEED_EXIFTOOL();
    int compared = 0;
    for (const std::string &f : xmp_files()) {
        TagMap tags = interop::read_tags({f})[0];
        for (const auto &[k, v] : tags) {
            // Keys "XMP:XMP-dc:Title"; exiftool converts dates and GPS, and
            // names some tags unlike their properties, which it flattens.
            if (!k.starts_with("XMP:XMP-") || k.find(":GPS") != std::string::npos || k.find("Date") != std::string::npos)
                continue;
            std::string key = k.substr(4), have = ravelin_get(f.c_str(), key.c_str());
            // Nothing of that name, or a value cut at get's length.
            if (have.empty() || have.size() == 4095) continue;
            std::string want = v;
            if (!want.empty() && want[0] == '[') {
                // A list: exiftool's JSON array against get's "; " join.
                want = run("exiftool -q -sep '; ' -s3 -" + key + " '" + f + "'");
                if (!want.empty() && want.back() == '\n') want.pop_back();
            }
            // exiftool gives rationals as numbers and Booleans in lower case.
            std::size_t slash = have.find('/');
            if (slash != std::string::npos && have.find_first_not_of("0123456789/") == std::string::npos)
                EXPECT_NEAR(std::stod(have.substr(0, slash)) / std::stod(have.substr(slash + 1)), std::stod(want), 1e-9)
                    << f << " " << key;
            else if (have == "True" || have == "False")
                EXPECT_EQ(have == "True" ? "true" : "false", want) << f << " " << key;
            else
                EXPECT_EQ(have, want) << f << " " << key;
            compared++;
        }
    }
    EXPECT_GE(compared, 30);
}
