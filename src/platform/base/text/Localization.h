#pragma once

#include "platform/base/Format.h"
#include "platform/base/Result.h"
#include "platform/files/Path.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portavo {

/// Texts by key, from files of lines like `"KEY" = "Copying {}…";` with C-style comments.
class StringTable {
public:
    static Result<StringTable> parse(std::string_view source);
    static Result<StringTable> read(const Path& file);
    /// Portavo's own texts: all the tables in the resources' "strings/en/".
    static const StringTable& shared();

    std::optional<std::string> find(std::string_view key) const;
    /// A missing key gives the key.
    std::string text(std::string_view key) const;
    const std::map<std::string, std::string, std::less<>>& entries() const { return m_entries; }

private:
    std::map<std::string, std::string, std::less<>> m_entries;
};

/// The language of the locale that this process runs in, as its code ("de" of "de_DE.UTF-8"),
/// from LC_ALL, LC_MESSAGES and LANG in that order. "en" where none names a language.
std::string currentLanguageCode();

/// The shared table's text, with the arguments put in as text::substitute() does.
std::string localizedWithArguments(std::string_view key, const std::vector<std::string>& arguments);

template <typename... Arguments>
std::string localized(std::string_view key, const Arguments&... arguments) {
    return localizedWithArguments(key, {fmt::format("{}", arguments)...});
}

} // namespace portavo
