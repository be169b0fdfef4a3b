// Record text: JSON strings, CSV and TSV fields and terminal-safe text, all
// over metadata bytes that need not be UTF-8.
#include <cstdint>
#include <cstdio>

#include "cli.h"

namespace cli {
namespace {

// The length of the valid UTF-8 sequence at s[i] (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8_len(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(i + 1) || !cont(i + 2)) return 0;
        if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        if (c == 0xF0 && b(i + 1) < 0x90) return 0;  // overlong
        if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

void put_latin1(std::string &out, unsigned char c) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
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
            put_latin1(out, static_cast<unsigned char>(bytes[i]));
            i++;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

void put_json_string(std::string &out, std::string_view bytes) {
    out += '"';
    for (char ch : to_utf8(bytes)) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                    put_hex_escape(out, "\\u%04x", c);
                else
                    out += ch;
        }
    }
    out += '"';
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

std::string file_record(std::string_view path, std::string_view rest) {
    std::string out = "{\"file\":";
    put_json_string(out, path);
    if (rest.empty() || rest == "}") {
        out += '}';
    } else {
        out += ',';
        out += rest;
    }
    return out;
}

std::string error_record(std::string_view path, std::string_view message) {
    std::string rest = "\"error\":";
    put_json_string(rest, message);
    rest += '}';
    return file_record(path, rest);
}

}  // namespace cli
