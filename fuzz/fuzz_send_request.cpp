// Any bytes that reach the module's side, read as a send request by the simulator, either
// give a request that builds back to the same text or a reason why not; never both, never
// neither.

#include "fuzz/fuzzcheck.h"
#include "sim/delivery.h"
#include "sms/sendrequest.h"
#include "sms/wiretext.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const SendRequestParse parse = ReadDelivery(bytes);
    if (bytes.size() % 2 != 0) {
        Require(!parse.request && !parse.error.isEmpty(), "half a code unit was accepted");
        return 0;
    }
    const QString text = DecodeWireText(bytes);
    const SendRequestParse direct = ParseSendRequest(text);
    Require(direct.request == parse.request && direct.ambiguous == parse.ambiguous,
            "the simulator reads a delivery otherwise than the request parser");

    Require(parse.request.has_value() == parse.error.isEmpty(),
            "a parse gave both a request and an error, or neither");
    if (!parse.request) {
        Require(!parse.ambiguous, "a refused request is flagged ambiguous");
        return 0;
    }
    Require(parse.request->number.size() <= 99, "a number longer than two length digits allow");
    Require(BuildSendRequest(parse.request->number, parse.request->text) == text,
            "a parsed request does not build back to the text it came from");
    return 0;
}
