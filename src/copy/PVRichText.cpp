#include "copy/PVRichText.h"

#include "platform/files/Files.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace portavo {
namespace {

/// What a document may hold, so that a value from elsewhere cannot run away with the renderer.
constexpr std::size_t maximumRuns = 100'000;
constexpr std::size_t maximumTemplateSize = 4 << 20;
constexpr int maximumGroupDepth = 64;

/// The characters that Windows-1252 puts where Latin-1 has control characters.
constexpr char32_t windows1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

void appendUtf8(std::string& text, char32_t character) {
    if (character < 0x80) {
        text += static_cast<char>(character);
    } else if (character < 0x800) {
        text += static_cast<char>(0xC0 | (character >> 6));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        text += static_cast<char>(0xE0 | (character >> 12));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (character >> 18));
        text += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    }
}

char32_t fromWindows1252(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? windows1252[byte - 0x80] : char32_t{byte};
}

Error malformed(std::string_view what) {
    return Error(PlatformError::Malformed, fmt::format("The rich text is malformed: {}.", what));
}

struct Format {
    bool bold = false;
    bool italic = false;
    double pointSize = 12;
    /// A table or other destination whose text is not shown.
    bool hidden = false;
};

class RTFReader {
public:
    explicit RTFReader(std::string_view rtf) : m_rtf(rtf) {}

    Result<PVRichText> read() {
        if (!m_rtf.starts_with("{\\rtf"))
            return fail(malformed("it does not begin with {\\rtf"));
        std::vector<Format> groups;
        Format format;
        while (m_position < m_rtf.size()) {
            const char character = m_rtf[m_position++];
            if (character == '{') {
                if (groups.size() >= maximumGroupDepth)
                    return fail(malformed("its groups are too deep"));
                groups.push_back(format);
                if (m_rtf.substr(m_position).starts_with("\\*"))
                    format.hidden = true;
            } else if (character == '}') {
                if (groups.empty())
                    return fail(malformed("a group ends that was not begun"));
                flush(format);
                format = groups.back();
                groups.pop_back();
            } else if (character == '\\') {
                TRY(controlWord(format));
            } else if (character != '\n' && character != '\r') {
                addText(format, std::string(1, character));
            }
        }
        if (!groups.empty())
            return fail(malformed("a group is not ended"));
        flush(format);
        return std::move(m_text);
    }

private:
    Result<void> controlWord(Format& format) {
        if (m_position >= m_rtf.size())
            return fail(malformed("it ends in a backslash"));
        const char next = m_rtf[m_position];
        if (next == '\\' || next == '{' || next == '}') {
            ++m_position;
            addText(format, std::string(1, next));
            return {};
        }
        if (next == '\'') {
            const std::string_view hex = m_rtf.substr(m_position + 1, 2);
            unsigned byte = 0;
            const char* const end = hex.data() + hex.size();
            // from_chars is told where the digits end, so the view needs no terminator.
            // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
            if (hex.size() != 2 || std::from_chars(hex.data(), end, byte, 16).ptr != end)
                return fail(malformed("a \\' is not followed by two hex digits"));
            m_position += 3;
            std::string text;
            appendUtf8(text, fromWindows1252(static_cast<unsigned char>(byte)));
            addText(format, text);
            return {};
        }
        std::size_t end = m_position;
        while (end < m_rtf.size() && std::isalpha(static_cast<unsigned char>(m_rtf[end])))
            ++end;
        const std::string_view word = m_rtf.substr(m_position, end - m_position);
        if (word.empty()) {
            // A control symbol such as "\~" or "\-": none of them is needed.
            ++m_position;
            return {};
        }
        std::optional<int> parameter;
        std::size_t numberEnd = end;
        if (numberEnd < m_rtf.size() && m_rtf[numberEnd] == '-')
            ++numberEnd;
        while (numberEnd < m_rtf.size() &&
               std::isdigit(static_cast<unsigned char>(m_rtf[numberEnd])))
            ++numberEnd;
        if (numberEnd > end) {
            int value = 0;
            if (std::from_chars(m_rtf.data() + end, m_rtf.data() + numberEnd, value).ec !=
                std::errc())
                return fail(malformed("a number is out of range"));
            parameter = value;
        }
        m_position = numberEnd;
        if (m_position < m_rtf.size() && m_rtf[m_position] == ' ')
            ++m_position;

        if (word == "par" || word == "line") {
            addText(format, "\n");
        } else if (word == "tab") {
            addText(format, "\t");
        } else if (word == "b") {
            setFormat(format, [&](Format& changed) { changed.bold = parameter.value_or(1) != 0; });
        } else if (word == "i") {
            setFormat(format,
                      [&](Format& changed) { changed.italic = parameter.value_or(1) != 0; });
        } else if (word == "plain") {
            setFormat(format, [](Format& changed) { changed = Format{.hidden = changed.hidden}; });
        } else if (word == "fs" && parameter && *parameter > 0 && *parameter <= 400) {
            setFormat(format, [&](Format& changed) { changed.pointSize = *parameter / 2.0; });
        } else if (word == "u" && parameter) {
            std::string text;
            appendUtf8(text,
                       static_cast<char32_t>(*parameter < 0 ? *parameter + 65536 : *parameter));
            addText(format, text);
            // The stand-in for readers without Unicode follows; it is one character here.
            if (m_position < m_rtf.size() && m_rtf[m_position] != '\\' &&
                m_rtf[m_position] != '{' && m_rtf[m_position] != '}')
                ++m_position;
        } else if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" ||
                   word == "info" || word == "pict") {
            format.hidden = true;
        }
        return {};
    }

    template <typename Change>
    void setFormat(Format& format, Change change) {
        flush(format);
        change(format);
    }

    void addText(const Format& format, std::string_view text) {
        if (!format.hidden)
            m_pending += text;
    }

    void flush(const Format& format) {
        if (m_pending.empty())
            return;
        m_text.append({.text = std::move(m_pending),
                       .bold = format.bold,
                       .italic = format.italic,
                       .pointSize = format.pointSize});
        m_pending.clear();
    }

    std::string_view m_rtf;
    std::size_t m_position = 0;
    std::string m_pending;
    PVRichText m_text;
};

} // namespace

Result<PVRichText> PVRichText::parseRTF(std::string_view rtf) {
    return RTFReader(rtf).read();
}

Result<PVRichText> PVRichText::readRTF(const Path& file) {
    return parseRTF(TRY(files::read(file, maximumTemplateSize)));
}

Result<PVRichText> PVRichText::fromValue(const Value& value) {
    if (!value.is(Value::Kind::Array) || value.array().size() > maximumRuns)
        return fail(malformed("it is no list of runs"));
    PVRichText text;
    for (const Value& run : value.array()) {
        const std::optional<std::string> content = run["text"].asString();
        const double size = run["size"].asReal().value_or(12);
        if (!content || !std::isfinite(size) || size <= 0 || size > 200)
            return fail(malformed("a run has no text or an impossible size"));
        text.m_runs.push_back({.text = *content,
                               .bold = run["bold"].isTrue(),
                               .italic = run["italic"].isTrue(),
                               .pointSize = size});
    }
    return text;
}

Value PVRichText::value() const {
    Array runs;
    for (const Run& run : m_runs)
        runs.push_back(Dictionary{{"text", run.text},
                                  {"bold", run.bold},
                                  {"italic", run.italic},
                                  {"size", run.pointSize}});
    return runs;
}

std::string PVRichText::plainText() const {
    std::string text;
    for (const Run& run : m_runs)
        text += run.text;
    return text;
}

void PVRichText::append(const PVRichText& other) {
    for (const Run& run : other.m_runs)
        append(run);
}

void PVRichText::append(Run run) {
    if (!m_runs.empty()) {
        Run& last = m_runs.back();
        if (last.bold == run.bold && last.italic == run.italic && last.pointSize == run.pointSize) {
            last.text += run.text;
            return;
        }
    }
    m_runs.push_back(std::move(run));
}

void PVRichText::replaceAll(std::string_view placeholder, std::string_view replacement) {
    if (placeholder.empty())
        return;
    for (Run& run : m_runs) {
        for (std::size_t at = run.text.find(placeholder); at != std::string::npos;
             at = run.text.find(placeholder, at + replacement.size()))
            run.text.replace(at, placeholder.size(), replacement);
    }
}

} // namespace portavo
