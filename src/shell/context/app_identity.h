// The application's identity, fixed when the program is built.
#pragma once

#include <string_view>

namespace kestrova {

inline constexpr std::string_view kAppIdentifier = "cn.velmaro.kestrova";
inline constexpr std::string_view kProductName = "Kestrova";
inline constexpr std::string_view kPackageName = "kestrova";
inline constexpr std::string_view kAppVersion = KESTROVA_VERSION;
inline constexpr std::string_view kAppDescription =
    "Kestrova 云舟 - 跨平台批量图片压缩与格式转换工具";

}  // namespace kestrova
