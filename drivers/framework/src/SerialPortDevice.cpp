// The serial port device: dispatch, queues, time-outs, events, names and registration.
#include <framework/SerialPortDevice.h>
