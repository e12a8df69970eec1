#ifndef LINETESTER_PORT_H
#define LINETESTER_PORT_H

/*
 * The serial line library: opens one serial port and switches or reads its
 * RS-232 control lines one at a time. Every later call acts on the port the
 * last OPENCOM opened.
 */

#include <stdint.h>

#if defined(PORT_BUILDING_LIBRARY)
#define PORT_API __attribute__((visibility("default")))
#else
#define PORT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Opens the port named by "PORT:BAUD,PARITY,DATABITS,STOPBITS", for example
 * "COM1:9600,N,8,1". COMn is /dev/ttyS<n-1> unless the environment variable
 * PORT_COMn names another device, or "loopback" for a simulated loopback plug.
 * Returns 1 when the port is open with those settings, 0 otherwise.
 */
PORT_API int OPENCOM(const char* settings);

/* Outputs: 1 switches the line on, 0 off. TXD on holds a break (space level). */
PORT_API void DTR(int on);
PORT_API void RTS(int on);
PORT_API void TXD(int on);

/* Inputs: exactly 1 while the line is active, another value otherwise. */
PORT_API int32_t CTS(void);
PORT_API int32_t DCD(void);
PORT_API int32_t DSR(void);
PORT_API int32_t RI(void);

#ifdef __cplusplus
}
#endif

#endif
