#pragma once

#include "sms/sendrequest.h"

#include <QByteArray>

// Takes the bytes of one delivery apart as a send request. Bytes that are not whole UTF-16
// code units (an odd count) are malformed too: the module could not decode them.
SendRequestParse ReadDelivery(const QByteArray &bytes);
