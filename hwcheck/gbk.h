// GBK to UTF-8 conversion of the reports' display names, through the C
// library's iconv.
#ifndef HWCHECK_GBK_H
#define HWCHECK_GBK_H

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace hwcheck {

class GbkToUtf8 {
public:
    GbkToUtf8();
    ~GbkToUtf8();
    GbkToUtf8(const GbkToUtf8&) = delete;
    GbkToUtf8& operator=(const GbkToUtf8&) = delete;

    // False when the C library has no GBK converter (its gconv modules are
    // missing); error() then says why.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    const std::string& error() const { return error_; }

    // The UTF-8 form of gbk, or nothing for bytes that are not valid GBK.
    std::optional<std::string> Convert(std::string_view gbk);

private:
    iconv_t cd_;
    std::string error_;
};

}  // namespace hwcheck

#endif  // HWCHECK_GBK_H
