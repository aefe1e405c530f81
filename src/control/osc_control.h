#pragma once

#include "base/threads/abandonable_worker.h"
#include "control/osc_command.h"

#include <tl/expected.hpp>

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Receives OSC show control (osc_command.h) on a UDP port, on a thread of its
// own. OSC carries no credential: whoever reaches the port drives the
// application, so it listens on loopback unless the network is allowed.
// liblo's own server always binds every interface (its interface option only
// steers multicast), so the socket is Asio's and liblo decodes the packets.
//
// Owned by one thread (the owner's, the UI thread in the application); every
// method must be called there.
class OscControl {
public:
    // Called on the receiver's thread with each packet's commands, in the
    // order they came (a packet with none is not handed on); it must return
    // promptly (post the commands on, say). It is never called once stop()
    // has returned.
    using CommandHandler = std::function<void(const std::vector<OscCommand>&)>;

    explicit OscControl(CommandHandler on_command);
    // stop().
    ~OscControl();

    OscControl(const OscControl&) = delete;
    OscControl& operator=(const OscControl&) = delete;

    // Listens on UDP `port` (0: any free one) on 127.0.0.1, or with
    // `allow_lan` on `interface_address` (empty: every IPv4 interface), after
    // stopping a receiver already running. On failure returns the amber
    // status text and nothing runs.
    tl::expected<void, QString> start(int port, bool allow_lan, const QString& interface_address = {});
    // Stops receiving, joins the thread and frees the port. Waits only for
    // the packet in hand, if any (the handler's calls for it).
    void stop();
    // The port received on, 0 when stopped.
    int port() const { return port_; }

private:
    struct Receiver;

    CommandHandler on_command_; // lent to the thread
    std::shared_ptr<Receiver> receiver_;
    AbandonableWorker worker_;
    int port_ = 0;
};
