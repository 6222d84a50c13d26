#include "platform/base/values/PropertyList.h"

#include "platform/base/Format.h"
#include "platform/base/text/Text.h"
#include "platform/files/Files.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>

namespace portavo::plist {
namespace {

constexpr int depthLimit = 256;

std::unexpected<Error> malformed(std::string_view what) {
    return fail(PlatformError::Malformed, fmt::format("Not a valid property list: {}", what));
}

std::string textOf(pugi::xml_node element) {
    std::string text;
    for (const pugi::xml_node child : element.children())
        text += child.value();
    return text;
}

template <typename Number>
std::optional<Number> numberIn(pugi::xml_node element) {
    const std::string text = text::trimmed(textOf(element));
    Number number{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && *end == '\0' ? std::optional(number) : std::nullopt;
}

/// XML cannot hold every byte, so such a string or key has encoding="base64".
std::optional<std::string> stringIn(pugi::xml_node element) {
    if (element.attribute("encoding"))
        return text::fromBase64(textOf(element));
    return textOf(element);
}

std::vector<pugi::xml_node> elementsIn(pugi::xml_node parent) {
    std::vector<pugi::xml_node> elements;
    std::ranges::copy_if(parent.children(), std::back_inserter(elements),
                         [](pugi::xml_node child) { return child.type() == pugi::node_element; });
    return elements;
}

/// None if the element is unknown or its text is not of its kind.
Value parseScalar(pugi::xml_node element) {
    const std::string_view name = element.name();
    if (name == "string")
        return stringIn(element);
    if (name == "true" || name == "false")
        return name == "true";
    if (name == "integer") {
        const auto number = numberIn<std::int64_t>(element);
        return number ? Value(*number) : Value(numberIn<std::uint64_t>(element));
    }
    if (name == "real")
        return numberIn<double>(element);
    if (name == "date")
        return Date::fromIso8601(text::trimmed(textOf(element)));
    if (name == "data") {
        if (auto bytes = text::fromBase64(textOf(element)))
            return Data{std::move(*bytes)};
    }
    return {};
}

Result<Value> parseElement(pugi::xml_node element, int depth) {
    if (depth > depthLimit)
        return malformed("it is nested too deeply");

    const std::string_view name = element.name();
    if (name == "array") {
        Array array;
        for (const pugi::xml_node child : elementsIn(element))
            array.push_back(TRY(parseElement(child, depth + 1)));
        return array;
    }
    if (name == "dict") {
        const auto children = elementsIn(element);
        Dictionary dictionary;
        for (std::size_t index = 0; index < children.size(); index += 2) {
            const auto key = stringIn(children[index]);
            if (!key || children[index].name() != std::string_view("key") ||
                index + 1 == children.size())
                return malformed("keys and values do not alternate");
            dictionary[*key] = TRY(parseElement(children[index + 1], depth + 1));
        }
        return dictionary;
    }
    Value scalar = parseScalar(element);
    if (scalar.isNone())
        return malformed(fmt::format("bad element <{}>", name));
    return scalar;
}

class Writer {
public:
    Result<std::string> document(const Value& root) && {
        m_xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        TRY(write(root));
        return std::move(m_xml) + "</plist>\n";
    }

private:
    Result<void> write(const Value& value) {
        using enum Value::Kind;
        switch (value.kind()) {
        case Bool:
            line(value.isTrue() ? "<true/>" : "<false/>");
            return {};
        case Integer:
        case Unsigned:
            element("integer", value.description());
            return {};
        case Real:
            element("real", value.description());
            return {};
        case String:
            stringElement("string", *value.asString());
            return {};
        case Data:
            element("data", text::toBase64(value.asData()->bytes));
            return {};
        case Date:
            element("date", value.asDate()->iso8601());
            return {};
        case Array:
        case Dictionary:
            return writeCollection(value);
        default:
            return fail(PlatformError::NotAllowed,
                        "A property list cannot hold this kind of value");
        }
    }

    Result<void> writeCollection(const Value& collection) {
        const std::string_view name = collection.is(Value::Kind::Array) ? "array" : "dict";
        line(fmt::format("<{}>", name));
        ++m_depth;
        for (const Value& member : collection.array())
            TRY(write(member));
        for (const auto& [key, member] : collection.dictionary()) {
            if (member.isNone())
                continue;
            stringElement("key", key);
            TRY(write(member));
        }
        --m_depth;
        line(fmt::format("</{}>", name));
        return {};
    }

    void stringElement(std::string_view name, std::string_view string) {
        const auto isControl = [](unsigned char byte) {
            return byte < ' ' && byte != '\n' && byte != '\t';
        };
        if (std::ranges::any_of(string, isControl) || !text::isUtf8(string))
            return line(
                fmt::format("<{0} encoding=\"base64\">{1}</{0}>", name, text::toBase64(string)));

        std::string escaped;
        for (const char letter : string) {
            if (letter == '&')
                escaped += "&amp;";
            else if (letter == '<')
                escaped += "&lt;";
            else if (letter == '>')
                escaped += "&gt;";
            else
                escaped += letter;
        }
        element(name, escaped);
    }

    void element(std::string_view name, std::string_view text) {
        line(fmt::format("<{0}>{1}</{0}>", name, text));
    }

    void line(std::string_view text) { m_xml.append(m_depth, '\t').append(text).push_back('\n'); }

    std::string m_xml;
    std::size_t m_depth = 0;
};

} // namespace

Result<Value> parse(std::string_view xml) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(
        xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
        pugi::encoding_utf8);
    if (!parsed)
        return malformed(parsed.description());
    const auto top = elementsIn(document.child("plist"));
    if (top.size() != 1)
        return malformed("<plist> must hold one value");
    return parseElement(top.front(), 0);
}

Result<std::string> serialize(const Value& value) {
    return Writer().document(value);
}

Result<Value> read(const Path& file) {
    return parse(TRY(files::read(file)));
}

Result<Dictionary> readDictionary(const Path& file) {
    const Value value = TRY(read(file));
    if (!value.is(Value::Kind::Dictionary))
        return malformed("a dictionary was expected");
    return value.dictionary();
}

Result<void> write(const Path& file, const Value& value, unsigned mode) {
    return files::write(file, TRY(serialize(value)), mode);
}

} // namespace portavo::plist
