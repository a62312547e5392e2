/* The Camera Link serial library: the thirteen C entry points a camera-control
   program loads by name ("clserlux") to talk to cameras over the serial lines of the
   Ferrox boards' ports. C-callable; every function answers one of the codes below and
   never throws. A port reference is the opaque pointer clSerialInit hands out. */
#ifndef CLSERLUX_CLSERLUX_H
#define CLSERLUX_CLSERLUX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CLSERLUX_API __attribute__((visibility("default")))
#else
#define CLSERLUX_API
#endif

/* Result codes. -1 is the generic failure; its text is "Internal Error". */
#define CL_ERR_NO_ERR 0
#define CL_ERR_BUFFER_TOO_SMALL (-10001)
#define CL_ERR_PORT_IN_USE (-10003)
#define CL_ERR_TIMEOUT (-10004)
#define CL_ERR_INVALID_INDEX (-10005)
#define CL_ERR_INVALID_REFERENCE (-10006)
#define CL_ERR_ERROR_NOT_FOUND (-10007)
#define CL_ERR_BAUD_RATE_NOT_SUPPORTED (-10008)
#define CL_ERR_INVALID_PTR (-10011)

/* Baud-rate bits of clGetSupportedBaudRates and clSetBaudRate. */
#define CL_BAUDRATE_9600 1u
#define CL_BAUDRATE_19200 2u
#define CL_BAUDRATE_38400 4u
#define CL_BAUDRATE_57600 8u
#define CL_BAUDRATE_115200 16u
#define CL_BAUDRATE_230400 32u

/* Ports, by index below clGetNumSerialPorts' count, in the order they were found when
   the library was loaded. */
CLSERLUX_API int32_t clGetNumSerialPorts(uint32_t* numSerialPorts);
CLSERLUX_API int32_t clGetSerialPortIdentifier(uint32_t serialIndex, char* portId, uint32_t* bufferSize);
CLSERLUX_API int32_t clGetManufacturerInfo(char* manufacturerName, uint32_t* bufferSize, uint32_t* version);
CLSERLUX_API int32_t clGetErrorText(int32_t errorCode, char* errorText, uint32_t* errorTextSize);

/* Opening and closing a port. */
CLSERLUX_API int32_t clSerialInit(uint32_t serialIndex, void** serialRefPtr);
CLSERLUX_API int32_t clSerialClose(void* serialRef);

/* Transfers, time-outs in milliseconds; *bufferSize is the count asked for on entry and
   the count moved on return. The caller serialises the use of one port. */
CLSERLUX_API int32_t clSerialRead(
    void* serialRef, char* buffer, uint32_t* bufferSize, uint32_t serialTimeout);
CLSERLUX_API int32_t clSerialWrite(
    void* serialRef, char* buffer, uint32_t* bufferSize, uint32_t serialTimeout);
CLSERLUX_API int32_t clGetNumBytesAvail(void* serialRef, uint32_t* numBytes);
CLSERLUX_API int32_t clFlushPort(void* serialRef);
CLSERLUX_API int32_t clFlushInputBuffer(void* serialRef);

/* Line rate. */
CLSERLUX_API int32_t clGetSupportedBaudRates(void* serialRef, uint32_t* baudRates);
CLSERLUX_API int32_t clSetBaudRate(void* serialRef, uint32_t baudRate);

#ifdef __cplusplus
}
#endif

#endif /* CLSERLUX_CLSERLUX_H */
