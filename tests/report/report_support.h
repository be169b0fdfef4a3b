// A TIFF block the report tests share.
#pragma once

#include "fixtures.h"

namespace rt {

// The worked example: IFD0 with text, a SHORT, a RATIONAL and the Exif
// pointer; the Exif directory with rationals, a SHORT, bytes and a comment.
inline fx::Bytes worked_example(bool big_endian) {
    fx::TiffDir ifd0{{{0x010F, fx::ascii("ABC")},
                      {0x0112, fx::shorts({1})},
                      {0x011A, fx::rationals({{72, 1}})},
                      {0x8769, {}, 1}}};
    fx::TiffDir exif{{{0x829A, fx::rationals({{1, 250}})},
                      {0x829D, fx::rationals({{28, 10}})},
                      {0x8827, fx::shorts({200})},
                      {0x9000, fx::bytes_(7, fx::bytes("0231"))},
                      {0x9286, fx::bytes_(7, fx::cat({fx::bytes(std::string("ASCII\0\0\0", 8)), fx::bytes("hi")}))}}};
    return fx::tiff({ifd0, exif}, big_endian);
}

}  // namespace rt
