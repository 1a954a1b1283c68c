// SPDX-License-Identifier: Apache-2.0
// GBK to UTF-8 with the C library's iconv.
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "hwcheck/system/gbk.h"

namespace hwcheck {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

}  // namespace

GbkToUtf8::GbkToUtf8() {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    ok_ = cd != kNoConverter;
    if (ok_)
        converter_ = cd;
    else
        error_ = std::string("iconv: ") + std::strerror(errno);
}

GbkToUtf8::~GbkToUtf8() {
    if (ok_) iconv_close(static_cast<iconv_t>(converter_));
}

const char* GbkToUtf8::remedy() {
    return "install the C library's character-set modules (gconv) or use --raw";
}

std::optional<std::string> GbkToUtf8::Convert(std::string_view gbk) {
    if (!ok_) return std::nullopt;
    iconv_t cd = static_cast<iconv_t>(converter_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    // A GBK character is one or two bytes and becomes at most three UTF-8
    // bytes, so twice the input plus slack always suffices.
    std::string out(gbk.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(gbk.data());
    std::size_t inLeft = gbk.size();
    char* dst = out.data();
    std::size_t outLeft = out.size();
    if (iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<std::size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &dst, &outLeft) == static_cast<std::size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace hwcheck
