#pragma once

#include "platform/base/Result.h"
#include "platform/base/values/Value.h"
#include "platform/files/Path.h"

#include <string>
#include <string_view>
#include <vector>

namespace portavo {

/// Text with bold, italic and sizes, as the summary documents are written. It crosses to the
/// document renderer as a value.
class PVRichText {
public:
    struct Run {
        std::string text;
        bool bold = false;
        bool italic = false;
        double pointSize = 12;
        bool operator==(const Run&) const = default;
    };

    /// The subset of RTF that the templates use: groups, \par and \line, \tab, \b, \i, \fsN,
    /// \'hh (Windows-1252), \uN and the escaped braces and backslash. Tables of fonts, colours and
    /// the like, and every other control word, are passed over.
    static Result<PVRichText> parseRTF(std::string_view rtf);
    static Result<PVRichText> readRTF(const Path& file);

    /// A value that is not rich text fails with PlatformError::Malformed.
    static Result<PVRichText> fromValue(const Value& value);
    Value value() const;

    const std::vector<Run>& runs() const { return m_runs; }
    std::string plainText() const;
    void append(const PVRichText& other);
    void append(Run run);
    /// Replaces every occurrence within a run, compared byte by byte.
    void replaceAll(std::string_view placeholder, std::string_view replacement);

private:
    std::vector<Run> m_runs;
};

} // namespace portavo
