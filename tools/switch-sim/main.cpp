/*
 * Turns the command line into Simulator::Options, starts the simulator with them and stays in Qt's
 * event loop. The checks run in sequence, the source of the devices first, and the first failure
 * prints one line to stderr and leaves main with status 2. The simulator is created only after all
 * of them have passed, so from there on a failed start gives status 1.
 */
#include "devices.h"
#include "simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Bad arguments and bad device files exit with 2, failures to run with 1.
static int fail(int status, const QString &message)
{
    // Returning the status lets a caller print and leave main in one statement.
    std::fprintf(stderr, "switch-sim: %s\n", qPrintable(message));
    return status;
}

// value is overwritten even when the result is false: "abc" leaves 0 and "70000" against a limit
// of 65536 leaves 70000. A caller must therefore stop on false, not carry on with its default.
static bool wholeNumber(const QString &text, int low, int high, int &value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

int main(int argc, char *argv[])
{
    // Has to exist before app.arguments() is read and before the event loop runs.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("switch-sim"));
    // QStringLiteral works on literals only, so the build must define ZELVO_VERSION as a quoted
    // string.
    QCoreApplication::setApplicationVersion(QStringLiteral(ZELVO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Behaves like one or many Zelvo switches: listens on UDP port 6123 on every local\n"
        "address (shared with other programs) and answers each discovery request (276 bytes,\n"
        "byte 0 = 0xE0) with one 276-byte reply per simulated device, sent to the requester's\n"
        "address and port. Prints one line per request answered, and once a second how many\n"
        "it ignored.\n\n"
        "A request's source can be forged, so it never answers one from a broadcast, network,\n"
        "multicast or zero address, from port 0 or from itself, and sends at most --max-rate\n"
        "replies a second to any one address.\n\n"
        "Devices come from --count (generated) or --devices (a JSON list of objects with\n"
        "\"model\" 0-255, \"ip\" \"a.b.c.d\", \"mac\" \"00:1A:2B:3C:4D:5E\", \"description\" and\n"
        "\"location\" (UTF-8, at most 128 bytes each), \"word1\" and \"word2\" (0-4294967295);\n"
        "model, ip and mac are required). Without either, one device is simulated.\n\n"
        "Runs until stopped (Ctrl+C). Exit status: 1 when the port cannot be bound, 2 for\n"
        "bad arguments or a bad device file."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption countOption(QStringLiteral("count"),
        QStringLiteral("Simulate N generated devices (1 to 65536) with distinct addresses."), QStringLiteral("N"));
    const QCommandLineOption firstOption(QStringLiteral("first"),
        QStringLiteral("Number the generated devices from N (0 to 1000000), so that several\n"
                       "simulators make distinct devices. Default 0."), QStringLiteral("N"));
    const QCommandLineOption firstIpOption(QStringLiteral("first-ip"),
        QStringLiteral("Give the generated devices IPv4 addresses from ADDRESS on, for example\n"
                       "on the simulator's own segment. Default 10.20.0.1 plus --first."), QStringLiteral("ADDRESS"));
    const QCommandLineOption devicesOption(QStringLiteral("devices"),
        QStringLiteral("Simulate the devices listed in a JSON file."), QStringLiteral("FILE"));
    const QCommandLineOption delayOption(QStringLiteral("delay"),
        QStringLiteral("Wait MS milliseconds (0 to 60000) before answering. Default 0."), QStringLiteral("MS"));
    const QCommandLineOption jitterOption(QStringLiteral("jitter"),
        QStringLiteral("Spread the replies: each one a further 0 to MS milliseconds later (0 to 60000)."),
        QStringLiteral("MS"));
    // Sets nothing in the options; it only states the default and is refused together with
    // --jitter.
    const QCommandLineOption burstOption(QStringLiteral("burst"),
        QStringLiteral("Send all replies back to back (the default when --jitter is not given)."));
    // The help text here and the error message further down take the names from the same call, so
    // the two lists cannot differ.
    const QCommandLineOption malformedOption(QStringLiteral("malformed"),
        QStringLiteral("Send broken datagrams instead of replies. KIND is one of: %1.")
            .arg(Simulator::malformedNames().join(QStringLiteral(", "))),
        QStringLiteral("KIND"));
    const QCommandLineOption anySizeOption(QStringLiteral("any-size"),
        QStringLiteral("Answer requests of any size, not only 276 bytes, for robustness tests."));
    const QCommandLineOption maxRateOption(QStringLiteral("max-rate"),
        QStringLiteral("Send at most N replies a second to any one address (1 to 10000000).\n"
                       "Default %1.").arg(Simulator::DefaultMaxRate), QStringLiteral("N"));
    parser.addOptions({countOption, firstOption, firstIpOption, devicesOption, delayOption, jitterOption, burstOption,
                       malformedOption, anySizeOption, maxRateOption});

    // parse() is used because process() would itself exit with status 1 on a bad option, where
    // this program promises 2. In return, help and version have to be handled by hand below.
    if (!parser.parse(app.arguments()))
        return fail(2, parser.errorText() + QStringLiteral(" (see --help)"));
    // showHelp and showVersion end the process, so nothing after them runs. Coming before the
    // other checks, --help works even beside a stray argument or a value out of range.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return fail(2, QStringLiteral("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().first()));

    Simulator::Options options;
    // Refused outright, since a device file brings its own addresses and number of devices and the
    // generator's options would have no effect.
    if ((parser.isSet(countOption) || parser.isSet(firstOption) || parser.isSet(firstIpOption)) && parser.isSet(devicesOption))
        return fail(2, QStringLiteral("--devices excludes --count, --first and --first-ip"));
    if (parser.isSet(devicesOption)) {
        QString error;
        if (!Devices::load(parser.value(devicesOption), options.devices, error))
            return fail(2, error);
    } else {
        // With no option at all, count 1 and first 0 give a single device at 10.20.0.1.
        int count = 1;
        if (parser.isSet(countOption) && !wholeNumber(parser.value(countOption), 1, Devices::MaxDevices, count))
            return fail(2, QStringLiteral("--count must be a whole number from 1 to %1, not \"%2\"")
                               .arg(Devices::MaxDevices).arg(parser.value(countOption)));
        int first = 0;
        if (parser.isSet(firstOption) && !wholeNumber(parser.value(firstOption), 0, 1000000, first))
            return fail(2, QStringLiteral("--first must be a whole number from 0 to 1000000, not \"%1\"").arg(parser.value(firstOption)));
        // Filled only to check the text; generate parses it again. It relies on this check, and
        // takes the empty value of an option that was not given as a request for the default
        // range.
        quint8 address[4];
        if (parser.isSet(firstIpOption) && !Devices::parseIPv4(parser.value(firstIpOption), address))
            return fail(2, QStringLiteral("--first-ip must be a dotted-quad IPv4 address, not \"%1\"").arg(parser.value(firstIpOption)));
        options.devices = Devices::generate(count, first, parser.value(firstIpOption));
    }
    // isSet comes first in this and the following checks, so an option that was not given leaves
    // the default in options untouched.
    if (parser.isSet(delayOption) && !wholeNumber(parser.value(delayOption), 0, 60000, options.delayMs))
        return fail(2, QStringLiteral("--delay must be a whole number of milliseconds from 0 to 60000, not \"%1\"").arg(parser.value(delayOption)));
    if (parser.isSet(jitterOption) && !wholeNumber(parser.value(jitterOption), 0, 60000, options.jitterMs))
        return fail(2, QStringLiteral("--jitter must be a whole number of milliseconds from 0 to 60000, not \"%1\"").arg(parser.value(jitterOption)));
    if (parser.isSet(burstOption) && parser.isSet(jitterOption))
        return fail(2, QStringLiteral("--burst and --jitter exclude each other"));
    if (parser.isSet(malformedOption) && !Simulator::malformedFromName(parser.value(malformedOption), options.malformed))
        return fail(2, QStringLiteral("--malformed must be one of %1, not \"%2\"")
                           .arg(Simulator::malformedNames().join(QStringLiteral(", ")), parser.value(malformedOption)));

    options.anySize = parser.isSet(anySizeOption);
    // The lowest value is 1, so 0 cannot be used to mean "no limit".
    if (parser.isSet(maxRateOption) && !wholeNumber(parser.value(maxRateOption), 1, 10000000, options.maxRate))
        return fail(2, QStringLiteral("--max-rate must be a whole number from 1 to 10000000, not \"%1\"").arg(parser.value(maxRateOption)));

    // Lives on main's stack until app.exec() returns, so it outlasts the event loop that drives
    // it.
    Simulator simulator(options);
    QString error;
    if (!simulator.start(error))
        return fail(1, error);
    // The cast makes the argument match %lld whether size() returns an int, as in Qt 5, or a wider
    // type, as in Qt 6.
    std::printf("switch-sim: %lld device(s) listening on UDP port %u\n", static_cast<long long>(options.devices.size()), unsigned(options.port));
    // Output to a pipe or file is buffered in blocks, so without the flush a script waiting for
    // this line might not see it while the event loop runs. It comes after a successful start and
    // can serve as the sign that the simulator is ready.
    std::fflush(stdout);
    return app.exec();
}
