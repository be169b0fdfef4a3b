// Record text: JSON strings, CSV and TSV fields and terminal-safe text, all
// over metadata bytes that need not be UTF-8.
#include <cstdint>
#include <cstdio>

#include "cli.h"
#include "frame/frame.h"

namespace cli {
namespace {

// The library's own reading of UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF): the length of the sequence at s[i],
// or 0.
std::size_t utf8_len(std::string_view s, std::size_t i) {
    return ravelin::utf8_seq_len(reinterpret_cast<const unsigned char *>(s.data()) + i, s.size() - i);
}

void put_hex_escape(std::string &out, const char *fmt, unsigned c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, fmt, c);
    out += buf;
}

}  // namespace

std::string to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = utf8_len(bytes, i);
        if (n == 0) {
            // A stray byte stands for the Latin-1 character of its number.
            unsigned char w[4];
            out.append(reinterpret_cast<char *>(w),
                       ravelin::utf8_put(w, static_cast<unsigned char>(bytes[i])));
            i++;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

void put_json_string(std::string &out, std::string_view bytes) {
    // The library's JSON strings, so records and reports escape alike.
    if (ravelin::json_plain_prefix(bytes.data(), bytes.size()) == bytes.size()) {
        // Most paths: nothing to escape, and no worst-case room to clear.
        out += '"';
        out += bytes;
        out += '"';
        return;
    }
    std::size_t at = out.size();
    out.resize(at + ravelin::json_str_room(bytes.size()));
    out.resize(at + ravelin::json_str_into(reinterpret_cast<unsigned char *>(&out[at]), bytes.data(), bytes.size()));
}

void put_field(std::string &out, std::string_view bytes, char sep) {
    std::string text = to_utf8(bytes);
    if (text.find_first_of(std::string{sep, '"', '\n', '\r'}) == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string terminal_safe(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t n = utf8_len(text, i);
        bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (n == 1 && c == '\n') {
            out += "\\n";
        } else if (n == 1 && c == '\t') {
            out += "\\t";
        } else if (n == 1 && c == '\r') {
            out += "\\r";
        } else if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F))) {
            put_hex_escape(out, "\\x%02x", c);
        } else if (c1) {
            put_hex_escape(out, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
        } else {
            out.append(text.substr(i, n));
        }
        i += n == 0 ? 1 : n;
    }
    return out;
}

void put_record_start(std::string &out, std::string_view path) {
    out += "{\"file\":";
    put_json_string(out, path);
}

std::string file_record(std::string_view path, std::string_view rest) {
    std::string out;
    put_record_start(out, path);
    if (rest.empty() || rest == "}") {
        out += '}';
    } else {
        out += ',';
        out += rest;
    }
    return out;
}

std::string error_record(std::string_view path, std::string_view message) {
    std::string out;
    put_record_start(out, path);
    out += ",\"error\":";
    put_json_string(out, message);
    out += '}';
    return out;
}

}  // namespace cli
