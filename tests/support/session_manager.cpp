/*
 * Plays the server side of XSMP for tests, with libSM and libICE doing the protocol work. The
 * constructor installs the handlers, opens the listeners, picks a local address and starts one
 * thread last. That thread, in run(), polls the sockets and lets IceProcessMessages call the
 * callbacks here, which keep the list of registered clients. Callers on other threads touch only
 * that list, under the mutex, and two atomic flags, so the library's connection work stays on one
 * thread until the destructor has joined it.
 */
#include "support/session_manager.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>

// The mutex guards registered alone. The listeners are set before the thread starts, and
// connections belongs to run() until the destructor has joined it, so neither needs the lock.
struct SessionManager::State {
    mutable std::mutex mutex;
    std::vector<SmsConn> registered;
    std::atomic<bool> endRequested{false};
    std::atomic<bool> stop{false};
    int count = 0;
    IceListenObj* listeners = nullptr;
    std::vector<IceConn> connections;
};

namespace {

// Only clients on this machine's local transport, never one over the network.
Bool onlyLocalClients(char* hostName) {
    // The transport comes first in an ICE network id: "local/box:/tmp/x" passes on its first six
    // characters, "tcp/box:4000" does not. A null name is refused.
    return hostName != nullptr && std::strncmp(hostName, "local/", 6) == 0 ? True : False;
}

// A client that goes away is the normal end of a logout, never a reason to end this process.
void ignoreIoError(IceConn) {}

// Any previous id the client offers is ignored and a fresh one is given. The reply goes out before
// the client joins the list, so once waitForClient() returns true the client has been answered.
Status registerClient(SmsConn connection, SmPointer data, char*) {
    auto* state = static_cast<SessionManager::State*>(data);
    char* id = SmsGenerateClientID(connection);
    // A writable array, because the reply takes a char* and not a const one; it serves only when
    // no id could be generated.
    std::array<char, 32> fallback{"1pelmora-test-client"};
    SmsRegisterClientReply(connection, id != nullptr ? id : fallback.data());
    std::free(id);
    const std::lock_guard lock(state->mutex);
    state->registered.push_back(connection);
    return 1;
}

// Leave to interact is given at once, without queueing clients one after another. A client that
// asked and got no answer would hold up its own save.
void interactRequest(SmsConn connection, SmPointer, int) {
    SmsInteract(connection);
}

void interactDone(SmsConn, SmPointer, Bool) {}
void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void saveYourselfPhase2Request(SmsConn connection, SmPointer) {
    SmsSaveYourselfPhase2(connection);
}
void saveYourselfDone(SmsConn, SmPointer, Bool) {}

// The client leaves the list before SmsCleanUp frees it, so no other holder of the lock can meet a
// dead pointer. The ICE connection beneath is left to run(), which drops it when the library
// reports it closed.
void closeConnection(SmsConn connection, SmPointer data, int count, char** reasons) {
    auto* state = static_cast<SessionManager::State*>(data);
    SmFreeReasons(count, reasons);
    {
        const std::lock_guard lock(state->mutex);
        std::erase(state->registered, connection);
    }
    SmsCleanUp(connection);
}

// The callback owns both the properties and the array that holds them, so both are freed. Nothing
// is stored, which is why getProperties answers with none.
void setProperties(SmsConn, SmPointer, int count, SmProp** properties) {
    for (int i = 0; i < count; ++i) SmFreeProperty(properties[i]);
    std::free(properties);
}

void deleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
}

void getProperties(SmsConn connection, SmPointer) {
    SmsReturnProperties(connection, 0, nullptr);
}

Status newClient(SmsConn, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    callbacks->register_client = {registerClient, data};
    callbacks->interact_request = {interactRequest, data};
    callbacks->interact_done = {interactDone, data};
    callbacks->save_yourself_request = {saveYourselfRequest, data};
    callbacks->save_yourself_phase2_request = {saveYourselfPhase2Request, data};
    callbacks->save_yourself_done = {saveYourselfDone, data};
    callbacks->close_connection = {closeConnection, data};
    callbacks->set_properties = {setProperties, data};
    callbacks->delete_properties = {deleteProperties, data};
    callbacks->get_properties = {getProperties, data};
    return 1;
}

}  // namespace

SessionManager::SessionManager() : state_(std::make_unique<State>()) {
    std::array<char, 256> error{};
    IceSetIOErrorHandler(ignoreIoError);
    if (!SmsInitialize("pelmora-tests", "1", newClient, state_.get(), onlyLocalClients,
                       static_cast<int>(error.size()), error.data())) {
        failure_ = QStringLiteral("cannot start the session manager: %1").arg(error.data());
        return;
    }
    if (!IceListenForConnections(&state_->count, &state_->listeners, static_cast<int>(error.size()),
                                 error.data())) {
        failure_ = QStringLiteral("cannot listen for session clients: %1").arg(error.data());
        return;
    }
    // Every listener gets the same host check, whatever its transport. If several are local, the
    // last one's address is kept.
    for (int i = 0; i < state_->count; ++i) {
        IceSetHostBasedAuthProc(state_->listeners[i], onlyLocalClients);
        char* listener = IceGetListenConnectionString(state_->listeners[i]);
        if (listener != nullptr && std::strncmp(listener, "local/", 6) == 0)
            address_ = QString::fromLocal8Bit(listener);
        std::free(listener);
    }
    if (address_.isEmpty()) {
        failure_ = QStringLiteral("no local transport for session clients");
        return;
    }
    thread_ = std::thread([this] { run(); });
}

// The thread must end first, within about one 50 ms poll when idle, because the rest uses its
// lists without the lock. Session clients are cleaned up before the ICE connections that carry
// them. After a failed constructor the thread is not joinable and the join is skipped.
SessionManager::~SessionManager() {
    state_->stop = true;
    if (thread_.joinable()) thread_.join();
    for (SmsConn client : state_->registered) SmsCleanUp(client);
    for (IceConn connection : state_->connections) IceCloseConnection(connection);
    if (state_->listeners != nullptr) IceFreeListenObjs(state_->count, state_->listeners);
}

bool SessionManager::waitForClient(double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            const std::lock_guard lock(state_->mutex);
            if (!state_->registered.empty()) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Sets a flag and returns; run() sends the messages on its next pass. Only the first call has an
// effect, and clients that register after that pass are not told.
void SessionManager::endSession() {
    state_->endRequested = true;
}

void SessionManager::run() {
    bool ended = false;
    while (!state_->stop) {
        std::vector<pollfd> watched;
        watched.reserve(static_cast<size_t>(state_->count) + state_->connections.size());
        // Listeners fill the first count entries and connections follow: with 2 listeners,
        // connection 0 is watched[2].
        for (int i = 0; i < state_->count; ++i)
            watched.push_back({IceGetListenConnectionNumber(state_->listeners[i]), POLLIN, 0});
        for (IceConn connection : state_->connections)
            watched.push_back({IceConnectionNumber(connection), POLLIN, 0});
        // Taken before any accept, since new connections have no entry in watched yet. With 3
        // polled and 1 accepted the list holds 4, but the loop below must stop at 3.
        const size_t polled = state_->connections.size();
        if (::poll(watched.data(), watched.size(), 50) > 0) {
            for (int i = 0; i < state_->count; ++i) {
                if (watched[static_cast<size_t>(i)].revents == 0) continue;
                IceAcceptStatus status{};
                IceConn accepted = IceAcceptConnection(state_->listeners[i], &status);
                if (accepted != nullptr && status == IceAcceptSuccess)
                    state_->connections.push_back(accepted);
            }
            // Removal waits until the loop is over, so that index i keeps meaning the same
            // connection in both lists.
            std::vector<IceConn> broken;
            std::vector<IceConn> closed;
            for (size_t i = 0; i < polled; ++i) {
                if (watched[static_cast<size_t>(state_->count) + i].revents == 0) continue;
                IceConn connection = state_->connections[i];
                // This runs the callbacks above on this thread, and some of them lock the mutex,
                // so it must not be held here.
                const IceProcessMessagesStatus status = IceProcessMessages(connection, nullptr, nullptr);
                if (status == IceProcessMessagesIOError) broken.push_back(connection);
                // Closed and freed by the library already.
                if (status == IceProcessMessagesConnectionClosed) closed.push_back(connection);
            }
            for (IceConn connection : closed) std::erase(state_->connections, connection);
            for (IceConn connection : broken) {
                // A client that went away without a word (as a host that ends at a logout does).
                {
                    const std::lock_guard lock(state_->mutex);
                    std::erase_if(state_->registered, [connection](SmsConn client) {
                        if (SmsGetIceConnection(client) != connection) return false;
                        SmsCleanUp(client);
                        return true;
                    });
                }
                std::erase(state_->connections, connection);
                IceCloseConnection(connection);
            }
        }
        // Checked after the messages, so a client that registered in this same pass is asked too.
        if (state_->endRequested && !ended) {
            ended = true;
            const std::lock_guard lock(state_->mutex);
            for (SmsConn client : state_->registered)
                SmsSaveYourself(client, SmSaveGlobal, True, SmInteractStyleAny, False);
        }
    }
}
