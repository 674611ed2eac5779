#include "search.h"

#include "messages.h"
#include "systemerror.h"

#include <QThread>
#include <QVariant>

#include <cstring>
#include <QUdpSocket>

Search::Search(QUdpSocket &searchSocket, quint16 searchPort, std::function<void()> waitingAnswers,
               std::function<void(const QString &)> reportMessage)
    : socket(searchSocket)
    , port(searchPort)
    , answersWaiting(std::move(waitingAnswers))
    , report(std::move(reportMessage))
    , oneCpu(ReplyReceiver::usableCpus() == 1)
{
    QObject::connect(&lookup, &ListenerLookup::finished, [this](const QVector<PortListeners::Listener> &found) {
        reportListeners(found);
        if (listenersChecked)
            listenersChecked();
    });
}

Search::~Search()
{
    // Its thread reads the socket, which may go right after this.
    receiver.stop();
}

Search::Turn Search::takeTurn()
{
    turnNote.clear();
    if (lock.tryLock()) {
        waiting = false;
        return Turn::Go;
    }
    // No lock can be made at all: nothing to wait for.
    if (!lock.error().isEmpty()) {
        waiting = false;
        turnNote = Discovery::lockFailedMessage(lock.error());
        return Turn::Go;
    }
    if (waiting && waited.hasExpired(ScanLock::MaxWaitMs)) {
        waiting = false;
        turnNote = Discovery::gaveUpWaitingMessage(ScanLock::holder());
        return Turn::Go;
    }
    if (waiting)
        return Turn::Waiting;
    waiting = true;
    waited.start();
    return Turn::StartedWaiting;
}

void Search::waitForTurn()
{
    for (Turn turn = takeTurn(); turn != Turn::Go; turn = takeTurn()) {
        if (turn == Turn::StartedWaiting)
            report(Discovery::waitingMessage());
        QThread::msleep(ScanLock::RetryMs);
    }
}

bool Search::searchRunsElsewhere()
{
    return ScanLock::heldElsewhere();
}

bool Search::listen(int busyMs)
{
    if (!bind(port)) {
        report(Discovery::cannotListenMessage(port, bindError));
        return false;
    }
    return startReading(busyMs);
}

bool Search::bind(quint16 localPort)
{
    // IPv4 only, as the protocol is: a dual-stack socket ranks below any
    // plain IPv4 one on the port, which would take every answer.
    // ReuseAddressHint is the flag Windows honours (SO_REUSEADDR); it
    // ignores ShareAddress.
    SystemError::clearSocket();
    if (socket.bind(QHostAddress::AnyIPv4, localPort, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        bindError.clear();
        return true;
    }
    // Qt says "Out of resources" for every shortage; the system tells which
    // ("Too many open files"), right after the call that failed.
    const int code = SystemError::lastSocket();
    bindError = socket.error() == QAbstractSocket::SocketResourceError && code != 0 ? SystemError::text(code)
                                                                                    : socket.errorString();
    return false;
}

bool Search::startReading(int busyMs)
{
    mark.set(PortListeners::own(socket.socketDescriptor()).socket);
    // Socket options go with the socket at abort(); set them on every bind.
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(int(ReceiveBufferSize)));
    if (!receiver.start(socket.socketDescriptor(), answersWaiting, busyMs)) {
        report(Discovery::cannotReadMessage(port, receiver.errorString()));
        return false;
    }
    return true;
}

bool Search::begin(int busyMs)
{
    if (!turnNote.isEmpty())
        report(turnNote);
    turnNote.clear();
    limitReported = false;
    answered.clear();
    receiver.stop();
    receiver.reset();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.abort();
    if (!bind(port)) {
        // Held alone by another program: ask from a port of our own, which
        // switches that answer to the asking port reach; those that answer
        // to the discovery port reach the holder.
        const QString error = bindError;
        if (socket.error() != QAbstractSocket::AddressInUseError || !bind(0)) {
            report(Discovery::cannotListenMessage(port, error));
            return false;
        }
        // Named once known: whose a socket is can mean a walk of many
        // processes, which no window may wait for.
        lookup.noteBind(port, socket.socketDescriptor());
        lookingFor = ListenerLookup::Purpose::Holders;
        lookup.start(lookingFor);
        return startReading(busyMs);
    }
    const bool reading = startReading(busyMs);
    lookup.noteBind(port, socket.socketDescriptor());
    return reading;
}

Discovery::SendOutcome Search::ask(const QVector<Discovery::BroadcastInterface> &interfaces)
{
    const Discovery::SendOutcome outcome = Discovery::sendRequest(socket, port, interfaces);
    const QString message = outcome.message();
    if (!message.isEmpty())
        report(message);
    return outcome;
}

QVector<ReceivedReply> Search::take(int max)
{
    QVector<ReceivedReply> kept;
    for (;;) {
        const QVector<ReceivedReply> taken = receiver.take(max);
        for (const ReceivedReply &received : taken)
            if (firstCopy(received))
                kept << received;
        if (!kept.isEmpty() || taken.isEmpty())
            break;
    }
    reportLimit();
    return kept;
}

bool Search::firstCopy(const ReceivedReply &received)
{
    // FNV-1a, 64 bits: among 65,536 answers two different ones share a
    // hash about once in 10^10 searches.
    quint64 hash = 14695981039346656037ull;
    const auto add = [&hash](const void *data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            hash ^= static_cast<const quint8 *>(data)[i];
            hash *= 1099511628211ull;
        }
    };
    add(received.sender, sizeof received.sender);
    add(&received.senderPort, sizeof received.senderPort);
    add(&received.reply, sizeof received.reply);
    quint32 destination = 0;
    std::memcpy(&destination, received.destination, sizeof destination);
    const auto earlier = answered.constFind(hash);
    if (earlier == answered.constEnd()) {
        answered.insert(hash, destination);
        return true;
    }
    // Where the system did not say where it was sent, no copy is told from
    // a repeat.
    return earlier.value() == destination || destination == 0;
}

bool Search::hasQueued() const
{
    return receiver.hasQueued();
}

bool Search::holdOff(bool searching)
{
    return oneCpu && searching && receiver.stillArriving();
}

void Search::finish()
{
    receiver.stop();
    const qint64 lost = ReplyReceiver::kernelDrops(socket.socketDescriptor());
    // On a port of its own, the holder of the discovery port is named by
    // the lookup begun at the start.
    if (socket.state() == QAbstractSocket::BoundState && socket.localPort() == port) {
        lookingFor = ListenerLookup::Purpose::Suspects;
        lookup.start(lookingFor);
    }
    // Closing the socket is what ends the search: later answers are not read.
    socket.abort();
    mark.clear();
    lock.unlock();
    reportLimit();
    if (lost > 0)
        report(Discovery::lostMessage(lost, port));
}

void Search::awaitListeners()
{
    if (lookup.isRunning())
        reportListeners(lookup.wait());
}

void Search::reportListeners(const QVector<PortListeners::Listener> &found)
{
    if (lookingFor == ListenerLookup::Purpose::Holders)
        report(Discovery::portHeldMessage(port, found));
    else if (!found.isEmpty())
        report(Discovery::otherListenersMessage(port, found));
}

void Search::reportLimit()
{
    if (limitReported || receiver.overLimit() == 0)
        return;
    limitReported = true;
    report(Discovery::limitMessage(receiver.limit(), port));
}
