/*
 * Turns the text of a manifest into links, in the order of its lines and with duplicates kept.
 */
#include "platform/files/LinkManifest.h"

#include "platform/base/text/Text.h"
#include "platform/files/Files.h"

namespace portavo::files {

namespace {

Path absolute(std::string_view field) {
    return (Path("/") / text::trimmed(field)).clamped().withoutTrailingSlash();
}

} // namespace

Result<std::vector<ManifestLink>> readLinkManifest(const Path& manifest) {
    const std::string contents = TRY(read(manifest));
    std::vector<ManifestLink> links;
    for (const std::string& rawLine : text::split(contents, "\n")) {
        const std::string line = text::trimmed(rawLine);
        if (line.empty() || line.starts_with('#'))
            continue;
        // Only the first tab divides. Without one, substr(0, npos) takes the whole line and target
        // stays empty: "a", a tab and "b" give /a and /b, while "a" gives just /a.
        const std::size_t tab = line.find('\t');
        ManifestLink link{.path = absolute(line.substr(0, tab))};
        if (tab != std::string::npos)
            link.target = absolute(line.substr(tab + 1));
        // An entry for the root itself is dropped.
        if (!link.path.isRoot())
            links.push_back(std::move(link));
    }
    return links;
}

} // namespace portavo::files
