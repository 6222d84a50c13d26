/*
 * Hands out a call's values and its reply handler in turn, and throws the same Exception for too
 * few as for too many.
 */
#include "platform/ipc/Call.h"

#include "platform/base/Exception.h"

namespace portavo::ipc {

namespace {

[[noreturn]] void throwWrongShape() {
    throw Exception("WrongArguments", "The message does not fit its operation");
}

} // namespace

const Value& CallReader::nextArgument() {
    if (m_position == m_arguments.size())
        throwWrongShape();
    return m_arguments[m_position++];
}

ReplyHandler CallReader::takeReply() {
    if (!m_reply)
        throwWrongShape();
    return std::exchange(m_reply, nullptr);
}

// A reply left over means that an operation declared without one was given one.
void CallReader::requireEnd() const {
    if (m_position != m_arguments.size() || m_reply)
        throwWrongShape();
}

} // namespace portavo::ipc
