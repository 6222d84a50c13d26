#include "platform/base/text/Url.h"

#include "platform/base/Format.h"
#include "platform/base/text/Text.h"

#include <algorithm>
#include <charconv>

namespace portavo {
namespace {

bool isAlphanumeric(char letter) {
    return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z') ||
           (letter >= '0' && letter <= '9');
}

bool isScheme(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char letter) {
        return isAlphanumeric(letter) || std::string_view("+-.").contains(letter);
    });
}

/// Reads "user:password@host:port".
bool parseAuthority(std::string_view text, Url& url) {
    if (const std::size_t at = text.rfind('@'); at != text.npos) {
        const std::size_t colon = std::min(text.find(':'), at);
        url.user = Url::percentDecoded(text.substr(0, colon));
        if (colon < at)
            url.password = Url::percentDecoded(text.substr(colon + 1, at - colon - 1));
        text.remove_prefix(at + 1);
    }
    if (const std::size_t colon = text.rfind(':'); colon != text.npos && !text.ends_with(']')) {
        const auto port = text::toInteger(text.substr(colon + 1));
        if (!port || !std::in_range<std::uint16_t>(*port))
            return false;
        url.port = static_cast<std::uint16_t>(*port);
        text = text.substr(0, colon);
    }
    if (text.starts_with('[') && text.ends_with(']'))
        text = text.substr(1, text.size() - 2);
    url.host = Url::percentDecoded(text);
    return true;
}

} // namespace

std::optional<Url> Url::parse(std::string_view text) {
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == text.npos || !isScheme(text.substr(0, schemeEnd)))
        return std::nullopt;
    Url url{.scheme = text::lowercased(text.substr(0, schemeEnd))};
    text.remove_prefix(schemeEnd + 3);

    if (const std::size_t mark = text.find('?'); mark != text.npos) {
        url.query = text.substr(mark + 1);
        text = text.substr(0, mark);
    }
    const std::size_t pathStart = std::min(text.find('/'), text.size());
    if (!parseAuthority(text.substr(0, pathStart), url))
        return std::nullopt;
    url.path = percentDecoded(text.substr(pathStart));
    return url;
}

Url Url::fromPath(Path path) {
    return {.scheme = "file", .path = std::move(path)};
}

std::string Url::percentEncoded(std::string_view text, std::string_view alsoAllowed) {
    std::string encoded;
    for (const char letter : text) {
        if (isAlphanumeric(letter) || std::string_view("-._~").contains(letter) ||
            alsoAllowed.contains(letter))
            encoded += letter;
        else
            encoded += fmt::format("%{:02X}", static_cast<unsigned char>(letter));
    }
    return encoded;
}

std::string Url::percentDecoded(std::string_view text) {
    std::string decoded;
    while (!text.empty()) {
        unsigned char byte = 0;
        const bool isEscape = text.size() >= 3 && text[0] == '%' &&
                              std::from_chars(&text[1], &text[1] + 2, byte, 16).ptr == &text[1] + 2;
        decoded += isEscape ? static_cast<char>(byte) : text[0];
        text.remove_prefix(isEscape ? 3 : 1);
    }
    return decoded;
}

std::string Url::string() const {
    std::string text = scheme + "://" + percentEncoded(user);
    if (!password.empty())
        text += ':' + percentEncoded(password);
    if (!user.empty() || !password.empty())
        text += '@';
    text += host.contains(':') ? '[' + percentEncoded(host, ":") + ']' : percentEncoded(host);
    if (port)
        text += fmt::format(":{}", *port);
    text += percentEncoded(path.string(), "/!$&'()*+,=:@");
    if (!query.empty())
        text += '?' + query;
    return text;
}

std::string Url::description() const {
    Url shown = *this;
    shown.password.clear();
    return shown.string();
}

} // namespace portavo
