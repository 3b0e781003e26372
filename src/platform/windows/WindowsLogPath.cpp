#include "infra/LogPath.h"
#include "platform/windows/ExpandEnvironment.h"

#include <windows.h>

#include <string>

namespace zentravik::infra {

namespace {

constexpr const char* kLogPathTemplate = "%LOCALAPPDATA%\\Zentravik\\driver.log";

// The code page of the C run time's narrow file names and environment: the ANSI code page,
// which is UTF-8 when the process runs in UTF-8 mode. libstdc++'s own narrow path form is
// always UTF-8, so it cannot be used here.
UINT process_code_page()
{
    return GetACP() == CP_UTF8 ? CP_UTF8 : CP_ACP;
}

std::wstring to_wide(const std::string& narrow)
{
    if (narrow.empty()) return {};
    const UINT code_page = process_code_page();
    const int size_in = static_cast<int>(narrow.size());
    const int length = MultiByteToWideChar(code_page, 0, narrow.data(), size_in, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, narrow.data(), size_in, wide.data(), length);
    return wide;
}

std::string to_narrow(const std::wstring& wide)
{
    if (wide.empty()) return {};
    const UINT code_page = process_code_page();
    const int size_in = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(code_page, 0, wide.data(), size_in, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), size_in, narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

}  // namespace

std::filesystem::path default_log_path()
{
    if (const auto& override_path = log_path_override()) return *override_path;
    // No fall-back when LOCALAPPDATA is unset: the unexpanded text is used as a relative path.
    return std::filesystem::path(to_wide(platform::expand_environment_variables(kLogPathTemplate)));
}

std::string narrow_log_path(const std::filesystem::path& path)
{
    return to_narrow(path.wstring());
}

}  // namespace zentravik::infra
