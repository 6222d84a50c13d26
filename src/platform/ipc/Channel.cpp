/*
 * Moves length-prefixed frames over a stream socket, with one detached thread for each started
 * channel. send() appends to the outbox and writes at once what the socket takes; the eventfd
 * wakes the thread for the rest. The thread alternates between waitAndWrite() and readAndDeliver()
 * until one of them reports an end, then frees the descriptors and tells the receiver. The outbox,
 * the deadline and the flags are shared under m_mutex, while the inbox is the thread's alone.
 */
#include "platform/ipc/Channel.h"

#include "platform/base/Guarded.h"
#include "platform/ipc/MessagePack.h"
#include "platform/system/processes/Process.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace portavo::ipc {
namespace {

/// A frame begins with the size of its rest, in network byte order.
using FrameSize = std::uint32_t;

// In real time: a test that moves the Clock does not make the peer any faster.
constexpr auto lingerLimit = 5s;

std::chrono::steady_clock::time_point now() {
    return std::chrono::steady_clock::now();
}

bool wouldBlock() {
    return errno == EAGAIN || errno == EINTR;
}

// Never destroyed, so detached threads and exit handlers can still use the list while other
// statics are torn down.
Guarded<std::vector<std::weak_ptr<Channel>>>& runningChannels() {
    static auto& channels = *new Guarded<std::vector<std::weak_ptr<Channel>>>;
    return channels;
}

} // namespace

bool Channel::start(FileDescriptor socket, std::shared_ptr<Receiver> receiver) {
    {
        std::lock_guard lock(m_mutex);
        m_wakeUp.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_wakeUp)
            return false;
        m_socket = std::move(socket);
    }
    keepForExit();
    std::thread([self = shared_from_this(), receiver = std::move(receiver)] {
        self->run(*receiver);
    }).detach();
    return true;
}

void Channel::send(const Value& message) {
    const std::string payload = messagePack::encode(message);
    // A payload of 5 bytes goes out as 00 00 00 05 and then the payload, 9 bytes in all.
    const FrameSize size = htonl(payload.size());

    std::lock_guard lock(m_mutex);
    if (m_hasEnded || m_closingDeadline)
        return;
    // Counts what already waits, not the new message. A deadline of now makes the next
    // waitAndWrite() end the channel without sending the rest.
    if (m_outbox.size() - m_written > backlogLimit) {
        m_closingDeadline = now();
    } else {
        m_outbox.append(reinterpret_cast<const char*>(&size), sizeof size).append(payload);
        write();
    }
    if (!m_outbox.empty())
        wake();
}

void Channel::close() {
    std::lock_guard lock(m_mutex);
    if (!m_closingDeadline)
        m_closingDeadline = now() + lingerLimit;
    wake();
}

void Channel::keepForExit() {
    [[maybe_unused]] static const int isRegistered = [] {
        atProcessExit(flushAllAtExit);
        return std::atexit(flushAllAtExit);
    }();
    runningChannels().with([&](auto& channels) {
        std::erase_if(channels, [](const auto& channel) { return channel.expired(); });
        channels.push_back(weak_from_this());
    });
}

void Channel::flushAllAtExit() {
    // One deadline for all channels together: ten stuck peers delay the exit by 5 seconds, not 50.
    const TimePoint deadline = now() + lingerLimit;
    for (const auto& running : runningChannels().get()) {
        if (const auto channel = running.lock()) {
            std::unique_lock lock(channel->m_mutex);
            channel->m_progressed.wait_until(lock, deadline, [&] { return channel->isFlushed(); });
        }
    }
}

void Channel::run(Receiver& receiver) {
    Progress progress = Progress::Going;
    while (progress == Progress::Going) {
        progress = waitAndWrite();
        if (progress == Progress::Going)
            progress = readAndDeliver(receiver);
    }
    {
        std::lock_guard lock(m_mutex);
        m_hasEnded = true;
        // A child that was forked a moment ago may still share the socket.
        ::shutdown(m_socket.get(), SHUT_RDWR);
        m_socket.reset();
        m_wakeUp.reset();
        std::string().swap(m_outbox);
        m_progressed.notify_all();
    }
    std::string().swap(m_inbox);
    // Called without the lock, since the receiver may call close() or send(), which take it.
    receiver.channelEnded(progress == Progress::EndedByPeer);
}

Channel::Progress Channel::waitAndWrite() {
    std::unique_lock lock(m_mutex);
    int timeLimit = -1;
    if (m_closingDeadline) {
        // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired.
        timeLimit = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(*m_closingDeadline - now()).count());
        if (timeLimit <= 0 || isFlushed())
            return Progress::EndedHere;
    }
    // An idle socket is usually writable, so asking for POLLOUT with nothing to write would make
    // the loop spin.
    const short events = m_outbox.empty() ? POLLIN : POLLIN | POLLOUT;
    std::array waits = {pollfd{m_socket.get(), events}, pollfd{m_wakeUp.get(), POLLIN}};

    lock.unlock();
    ::poll(waits.data(), waits.size(), timeLimit);
    lock.lock();

    // Resets the counter, or poll() would return at once from then on.
    if (eventfd_t count = 0; waits[1].revents != 0)
        ::eventfd_read(m_wakeUp.get(), &count);
    write();
    return Progress::Going;
}

void Channel::write() {
    if (!m_socket || m_outbox.empty())
        return;
    const std::string_view rest = std::string_view(m_outbox).substr(m_written);
    const ssize_t count =
        ::send(m_socket.get(), rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count < 0 && wouldBlock())
        return;

    // A peer that has gone gets nothing more, but what it sent is still read.
    m_written += count < 0 ? rest.size() : count;
    // Erasing only past the halfway mark saves moving the rest after every write. Of 100 bytes, 40
    // written stay in place; at 60 the front goes and 40 remain. A full write always empties the
    // outbox, which isFlushed() relies on.
    if (m_written > m_outbox.size() / 2)
        m_outbox.erase(0, std::exchange(m_written, 0));
    m_progressed.notify_all();
}

Channel::Progress Channel::readAndDeliver(Receiver& receiver) {
    std::array<char, 65536> buffer;
    const ssize_t count = ::recv(m_socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (count <= 0)
        return count < 0 && wouldBlock() ? Progress::Going : Progress::EndedByPeer;
    m_inbox.append(buffer.data(), count);
    {
        std::lock_guard lock(m_mutex);
        m_awaitsPeer = false;
        m_progressed.notify_all();
    }

    std::string_view rest = m_inbox;
    // With 12 bytes and a first size of 5, one frame takes 9 and the last 3 stay for the next
    // read.
    for (FrameSize size = 0; rest.size() >= sizeof size; rest.remove_prefix(sizeof size + size)) {
        std::memcpy(&size, rest.data(), sizeof size);
        size = ntohl(size);
        if (size > messagePack::Limits().size)
            return Progress::EndedHere;
        if (rest.size() < sizeof size + size)
            break;
        // The view points into the inbox and holds only during the call.
        if (!receiver.channelReceived(rest.substr(sizeof size, size)))
            return Progress::EndedHere;
    }
    m_inbox.erase(0, m_inbox.size() - rest.size());
    return Progress::Going;
}

void Channel::wake() const {
    if (m_wakeUp)
        ::eventfd_write(m_wakeUp.get(), 1);
}

} // namespace portavo::ipc
