// What one side builds and puts on the wire, the other side takes apart into the same
// pieces: send requests (host to module) and incoming-message reports (module to host).

#include "fuzz/fuzzcheck.h"
#include "sms/devicereport.h"
#include "sms/sendrequest.h"
#include "sms/wiretext.h"

#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

namespace {

// Any UTF-16 code units, unpaired surrogates and U+0000 included.
QString TakeUnits(FuzzedDataProvider &input, size_t count)
{
    QString text;
    for (size_t i = 0; i < count && input.remaining_bytes() > 0; ++i)
        text.append(QChar(input.ConsumeIntegral<char16_t>()));
    return text;
}

QString OverTheWire(const QString &text)
{
    const QByteArray bytes = EncodeWireText(text);
    Require(bytes.size() == 2 * text.size(), "wire text is not two bytes a code unit");
    return DecodeWireText(bytes);
}

void CheckSendRequest(const QString &number, const QString &text)
{
    const SendRequestParse parse = ParseSendRequest(OverTheWire(BuildSendRequest(number, text)));
    const SendRequest original{number, text};
    if (number.size() <= 99) {
        Require(parse.request && *parse.request == original,
                "a request with a number of 0-99 code units does not come back");
        return;
    }
    Require(parse.ambiguous, "a request with a number of 100+ code units is not flagged");
    Require(!parse.request || !(*parse.request == original),
            "a request with a number of 100+ code units came back split as built");
}

void CheckIncomingReport(const QString &number, const QString &time, const QString &text)
{
    const std::optional<QString> built = BuildIncomingReport(number, time, text);
    Require(built.has_value() == (number.size() <= 99 && time.size() <= 99),
            "the report builder refused fields that fit, or took ones that do not");
    if (!built)
        return;
    const std::optional<DeviceReport> report = ParseDeviceReport(OverTheWire(*built));
    Require(report && report->Kind == ReportKind::IncomingMessage,
            "a built incoming message is not taken apart as one");
    Require(report->PhoneNumber == number && report->TimeText == time &&
                report->MessageText == text,
            "an incoming message does not come back as built");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    // Up to 130 code units, so that numbers past the two-digit limit are tried too.
    const QString number = TakeUnits(input, input.ConsumeIntegralInRange<size_t>(0, 130));
    const QString time = TakeUnits(input, input.ConsumeIntegralInRange<size_t>(0, 110));
    const QString text = TakeUnits(input, input.remaining_bytes() / 2);
    CheckSendRequest(number, text);
    CheckIncomingReport(number, time, text);
    return 0;
}
