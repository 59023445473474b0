// Parsing the interpreter's version text for the start-up version check.
#pragma once

namespace zv {

// Reads up to four dot-separated decimal fields into one number, the first field in the
// top byte: "3.10.12 (main, ...)" gives 0x030A0C00. Anything but a digit ends a field, and
// anything but a dot after a field ends the text.
constexpr unsigned long parse_version_text(const char* text) noexcept {
    unsigned long version = 0;
    unsigned long place = 1ul << 24;
    for (int field = 0; field < 4; ++field) {
        unsigned long value = 0;
        while (*text >= '0' && *text <= '9') value = value * 10 + static_cast<unsigned long>(*text++ - '0');
        version += value * place;
        if (*text != '.') break;
        place /= 256;
        ++text;
    }
    return version;
}

// The major and minor version, as the top two bytes of a parsed version text.
constexpr unsigned long major_minor(unsigned long version) noexcept { return version >> 16; }

static_assert(parse_version_text("3.10.12 (main, Jun 11 2023)") == 0x030A0C00);
static_assert(major_minor(parse_version_text("3.10 (main)")) == 0x030A);
static_assert(major_minor(parse_version_text("3.10.1+ (heads/3.10)")) == 0x030A);
static_assert(major_minor(parse_version_text("3.11.7")) == 0x030B);
static_assert(parse_version_text("3.10.12.5.9") == 0x030A0C05);

}  // namespace zv
