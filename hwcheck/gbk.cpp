#include "gbk.h"

#include <cerrno>
#include <cstring>

namespace hwcheck {

GbkToUtf8::GbkToUtf8() : cd_(iconv_open("UTF-8", "GBK")) {
    if (!ok()) error_ = std::strerror(errno);
}

GbkToUtf8::~GbkToUtf8() {
    if (ok()) iconv_close(cd_);
}

std::optional<std::string> GbkToUtf8::Convert(std::string_view gbk) {
    if (!ok()) return std::nullopt;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    // A GBK character is one or two bytes and becomes at most three UTF-8
    // bytes, so twice the input plus slack always suffices.
    std::string out(gbk.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(gbk.data());
    std::size_t inLeft = gbk.size();
    char* dst = out.data();
    std::size_t outLeft = out.size();
    if (iconv(cd_, &in, &inLeft, &dst, &outLeft) == static_cast<std::size_t>(-1) ||
        iconv(cd_, nullptr, nullptr, &dst, &outLeft) == static_cast<std::size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace hwcheck
