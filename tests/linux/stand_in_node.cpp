/*
 * Backs the node with an AF_UNIX SOCK_SEQPACKET socket pair, so each send and each recv moves one
 * whole report. The controller end stays owned here until unplug() resets it.
 */
#include "stand_in_node.h"

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace tarv::test {

StandInNode::StandInNode()
{
    int ends[2];
    // If socketpair fails, both ends stay empty and the test records a failure.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        ADD_FAILURE() << "socketpair failed";
        return;
    }
    port_.reset(ends[0]);
    controller_.reset(ends[1]);
}

platform::UniqueFd StandInNode::takePortEnd()
{
    return std::move(port_);
}

void StandInNode::sendReport(std::span<const uint8_t> body)
{
    // MSG_NOSIGNAL makes a send after the port closed return an error instead of raising SIGPIPE.
    ASSERT_EQ(::send(controller_.get(), body.data(), body.size(), MSG_NOSIGNAL), ssize_t(body.size()));
}

std::vector<uint8_t> StandInNode::receiveReport(int timeoutMs)
{
    pollfd ready{controller_.get(), POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1)
        return {};
    std::vector<uint8_t> report(512);
    const ssize_t n = ::recv(controller_.get(), report.data(), report.size(), 0);
    report.resize(n > 0 ? std::size_t(n) : 0);
    return report;
}

bool StandInNode::portClosed(int timeoutMs)
{
    pollfd ready{controller_.get(), POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1)
        return false;
    uint8_t byte;
    // recv returning 0 means the port end was closed in an orderly way.
    return ::recv(controller_.get(), &byte, 1, MSG_DONTWAIT) == 0;
}

void StandInNode::unplug()
{
    controller_.reset();
}

} // namespace tarv::test
