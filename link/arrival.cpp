/*
 * Gathers what separate Winsock calls tell about one delivery into a single value.
 */
#include "link/arrival.h"

#include "link/winsock.h"

Arrival TakeArrival(Winsock &winsock)
{
    Arrival arrival;
    winsock.GetData(arrival.data);
    arrival.address = winsock.RemoteHostIP();
    arrival.port = quint16(winsock.RemotePort());
    return arrival;
}
