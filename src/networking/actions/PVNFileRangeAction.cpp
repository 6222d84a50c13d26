#include "networking/actions/PVNFileRangeAction.h"

#include "networking/PVNStream.h"

namespace portavo {

PVNFileRangeAction::PVNFileRangeAction(Path item, std::string path, std::uint64_t offset,
                                       std::uint64_t length, Sink sink)
    : m_item(std::move(item)),
      m_path(std::move(path)),
      m_offset(offset),
      m_length(length),
      m_sink(std::move(sink)) {}

std::string PVNFileRangeAction::description() const {
    return fmt::format("<{} {}: {} of {}, {} bytes at {}>", descriptionForActionID(actionID()),
                       uniqueID(), m_path, m_item, m_length, m_offset);
}

Value PVNFileRangeAction::request() const {
    const std::uint64_t received = m_received;
    return Dictionary{{"Source", Data{m_item.string()}},
                      {"Path", Data{m_path}},
                      {"Offset", m_offset + received},
                      {"Length", m_length - received}};
}

Result<void> PVNFileRangeAction::exchange(PVNStream& stream) {
    while (true) {
        auto message = TRY(receiveFromSource(stream));
        if (message.tag == PVNActionMessage::Tag::Answer) {
            (void)TRY(readAnswer(message));
            if (m_received != m_length)
                return fail(malformed("the whole range"));
            return {};
        }
        if (message.tag != PVNActionMessage::Tag::Data)
            return fail(malformed("the data of a range"));
        // In order, and inside the range: what came before is never written again.
        const std::uint64_t offset = *message.dataOffset();
        const std::string_view bytes = message.data();
        const std::uint64_t received = m_received;
        if (offset != m_offset + received || bytes.size() > m_length - received)
            return fail(malformed("the data of the range asked for"));
        TRY(m_sink(offset, bytes));
        m_received += bytes.size();
    }
}

} // namespace portavo
