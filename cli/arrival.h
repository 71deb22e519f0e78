#pragma once

#include "cli/output.h"

#include <optional>

class Winsock;

// Takes the delivery of the current DataArrival event apart as the window's log handler
// does (TakeArrival, then ReadDeviceReport): the bytes, their sender and the report
// they carry. nullopt when the report cannot be taken apart; where the window
// drops it silently, telvor says so on standard error.
std::optional<ArrivedReport> TakeDelivery(Winsock &winsock, const Console &console);
