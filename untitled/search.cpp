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
}

Search::~Search()
{
    // Its thread reads the socket, which may go right after this.
    receiver.stop();
}

Search::Turn Search::takeTurn()
{
    if (lock.tryLock() || (waiting && waited.hasExpired(ScanLock::MaxWaitMs))) {
        waiting = false;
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
    limitReported = false;
    receiver.stop();
    receiver.reset();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.abort();
    const bool listening = listen(busyMs);
    listenersAtBind = PortListeners::others(port, socket.socketDescriptor(), PortListeners::Owners::Skip);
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
    const QVector<PortListeners::Listener> elsewhere = socket.state() == QAbstractSocket::BoundState
        ? PortListeners::mayTakeAnswers(listenersAtBind, PortListeners::others(port, socket.socketDescriptor()))
        : QVector<PortListeners::Listener>();
    // Closing the socket is what ends the search: later answers are not read.
    socket.abort();
    lock.unlock();
    reportLimit();
    if (lost > 0)
        report(Discovery::lostMessage(lost, port));
    if (!elsewhere.isEmpty())
        report(Discovery::otherListenersMessage(port, elsewhere.size(), PortListeners::described(elsewhere)));
}

void Search::reportLimit()
{
    if (limitReported || receiver.overLimit() == 0)
        return;
    limitReported = true;
    report(Discovery::limitMessage(receiver.limit(), port));
}
