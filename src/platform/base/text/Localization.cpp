/*
 * Reads string tables and looks up texts for display. A Scanner walks over the source,
 * StringTable::parse() builds a table from its tokens, and shared() merges the tables of one
 * folder on first use. Lookups fall back to the key itself, so a missing text shows up as its key
 * and not as an error.
 */
#include "platform/base/text/Localization.h"

#include "platform/base/Log.h"
#include "platform/base/text/Text.h"
#include "platform/files/Files.h"
#include "platform/system/Installation.h"
#include "platform/system/processes/Environment.h"

#include <algorithm>

namespace portavo {
namespace {

// Holds a view of what is still unread, so the source must outlive it. Blanks and comments are
// skipped before a mark, but not inside quotes.
class Scanner {
public:
    explicit Scanner(std::string_view source) : m_rest(source) {}

    bool atEnd() {
        skipBlanksAndComments();
        return m_rest.empty();
    }

    Result<void> expect(char mark) {
        if (atEnd() || m_rest.front() != mark)
            return fail(PlatformError::Malformed,
                        fmt::format("Expected {} in a string table at: {:.40}", mark, m_rest));
        m_rest.remove_prefix(1);
        return {};
    }

    Result<std::string> quotedText() {
        TRY(expect('"'));
        std::string text;
        // Ends at the first quote without a backslash before it. A backslash makes the next letter
        // literal, except that n and t give a newline and a tab, so \" puts a quote into the text.
        while (!m_rest.empty() && m_rest.front() != '"') {
            char letter = take();
            if (letter == '\\' && !m_rest.empty()) {
                letter = take();
                letter = letter == 'n' ? '\n' : letter == 't' ? '\t' : letter;
            }
            text += letter;
        }
        // Fails where the source ended before the closing quote.
        TRY(expect('"'));
        return text;
    }

private:
    // The rest must not be empty. exchange() hands back the old view, whose front is the letter
    // just passed.
    char take() { return std::exchange(m_rest, m_rest.substr(1)).front(); }

    void skipPast(std::string_view end) {
        const std::size_t position = m_rest.find(end, 2);
        m_rest.remove_prefix(position == m_rest.npos ? m_rest.size() : position + end.size());
    }

    void skipBlanksAndComments() {
        for (;;) {
            m_rest.remove_prefix(std::min(m_rest.find_first_not_of(" \t\r\n"), m_rest.size()));
            if (m_rest.starts_with("//"))
                skipPast("\n");
            else if (m_rest.starts_with("/*"))
                skipPast("*/");
            else
                return;
        }
    }

    std::string_view m_rest;
};

} // namespace

Result<StringTable> StringTable::parse(std::string_view source) {
    StringTable table;
    for (Scanner scanner(source); !scanner.atEnd();) {
        const std::string key = TRY(scanner.quotedText());
        TRY(scanner.expect('='));
        // The last of several entries with the same key wins within one source.
        table.m_entries[key] = TRY(scanner.quotedText());
        TRY(scanner.expect(';'));
    }
    return table;
}

Result<StringTable> StringTable::read(const Path& file) {
    return parse(TRY(files::read(file)));
}

const StringTable& StringTable::shared() {
    // Never destroyed, so references to it stay valid until the process ends.
    static const StringTable& merged = *new StringTable([] {
        StringTable all;
        const Path folder = installation::resource("strings/en/");
        for (const auto& name : files::list(folder).value_or(std::vector<std::string>())) {
            // merge() keeps entries that are already there, so for a key in two files the one
            // listed first wins. A file that fails to parse is logged and adds nothing.
            if (auto table = read(folder / name))
                all.m_entries.merge(table->m_entries);
            else
                Log::write(LogLevel::Error, fmt::format("{}: {}", name, table.error()));
        }
        return all;
    }());
    return merged;
}

std::optional<std::string> StringTable::find(std::string_view key) const {
    const auto entry = m_entries.find(key);
    return entry == m_entries.end() ? std::nullopt : std::optional(entry->second);
}

std::string StringTable::text(std::string_view key) const {
    return find(key).value_or(std::string(key));
}

std::string currentLanguageCode() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string locale = environment::get(variable).value_or("");
        if (locale.empty())
            continue;
        // The first that is set decides. "C" and "POSIX" name no language, and a code is two or
        // three letters, nothing that could lead elsewhere as part of a file's name.
        std::string code = locale.substr(0, locale.find_first_of("_.@"));
        const bool isCode =
            code.size() >= 2 && code.size() <= 3 && std::ranges::all_of(code, [](char letter) {
                return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
            });
        if (!isCode)
            break;
        return text::lowercased(code);
    }
    return "en";
}

std::string localizedWithArguments(std::string_view key,
                                   const std::vector<std::string>& arguments) {
    const auto pattern = StringTable::shared().find(key);
    // A missing key comes back as it is, with any braces in it untouched.
    return pattern ? text::substitute(*pattern, arguments) : std::string(key);
}

} // namespace portavo
