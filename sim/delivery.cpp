/*
 * Decodes one delivery and parses it as a send request, after turning away odd byte counts that
 * cannot be UTF-16.
 */
#include "sim/delivery.h"

#include "sms/wiretext.h"

SendRequestParse ReadDelivery(const QByteArray &bytes)
{
    if (bytes.size() % 2 != 0) {
        return SendRequestParse{
            std::nullopt,
            QStringLiteral("an odd number of bytes (%1): not whole UTF-16 code units")
                .arg(bytes.size()),
            false};
    }
    return ParseSendRequest(DecodeWireText(bytes));
}
