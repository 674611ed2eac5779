#include "search.h"

#include "messages.h"

#include <QThread>
#include <QVariant>
#include <QUdpSocket>

Search::Search(QUdpSocket &searchSocket, quint16 searchPort, std::function<void()> waitingAnswers,
               std::function<void(const QString &)> reportMessage)
    : socket(searchSocket)
    , port(searchPort)
    , answersWaiting(std::move(waitingAnswers))
    , report(std::move(reportMessage))
    , oneCpu(ReplyReceiver::usableCpus() == 1)
{
    QObject::connect(&lookup, &ListenerLookup::finished, [this](const QVector<PortListeners::Listener> &elsewhere) {
        reportListeners(elsewhere);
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
    // ReuseAddressHint is the flag Windows honours (SO_REUSEADDR); it
    // ignores ShareAddress.
    if (!socket.bind(port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        report(Discovery::cannotListenMessage(port, socket.errorString()));
        return false;
    }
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
    receiver.stop();
    receiver.reset();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.abort();
    const bool listening = listen(busyMs);
    lookup.noteBind(port, socket.socketDescriptor());
    return listening;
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
    const QVector<ReceivedReply> taken = receiver.take(max);
    reportLimit();
    return taken;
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
    // Unbound, the socket got a port of the system's choosing when the
    // request went: those answers came to it, and 6123's holder is named.
    if (socket.state() == QAbstractSocket::BoundState)
        lookup.start();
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

void Search::reportListeners(const QVector<PortListeners::Listener> &elsewhere)
{
    if (!elsewhere.isEmpty())
        report(Discovery::otherListenersMessage(port, elsewhere));
}

void Search::reportLimit()
{
    if (limitReported || receiver.overLimit() == 0)
        return;
    limitReported = true;
    report(Discovery::limitMessage(receiver.limit(), port));
}
