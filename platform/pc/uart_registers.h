#pragma once
// The 8250-family UART's registers and bits, as the datasheets name them.
// Shared by the UART models and the serial layer that drives them.

#include <cstdint>

namespace uart {

// Register offsets from the base address. DLL and DLM answer at +0 and +1
// while LCR's DLAB bit is set.
constexpr uint16_t Rbr = 0;  // receiver buffer (read)
constexpr uint16_t Thr = 0;  // transmitter holding (write)
constexpr uint16_t Dll = 0;  // divisor latch, low byte (DLAB)
constexpr uint16_t Ier = 1;  // interrupt enable
constexpr uint16_t Dlm = 1;  // divisor latch, high byte (DLAB)
constexpr uint16_t Iir = 2;  // interrupt identification (read)
constexpr uint16_t Fcr = 2;  // FIFO control (write)
constexpr uint16_t Lcr = 3;  // line control
constexpr uint16_t Mcr = 4;  // modem control
constexpr uint16_t Lsr = 5;  // line status
constexpr uint16_t Msr = 6;  // modem status
constexpr uint16_t Scr = 7;  // scratch (not on the 8250B)
constexpr uint16_t RegisterCount = 8;

// IER
constexpr uint8_t IerReceivedData = 0x01;  // ERBFI: data ready or character time-out
constexpr uint8_t IerThrEmpty = 0x02;      // ETBEI
constexpr uint8_t IerLineStatus = 0x04;    // ELSI: OE, PE, FE, BI
constexpr uint8_t IerModemStatus = 0x08;   // EDSSI: a delta bit of MSR

// IIR
constexpr uint8_t IirNoInterrupt = 0x01;   // set while nothing is pending
constexpr uint8_t IirCauseMask = 0x0E;
constexpr uint8_t IirModemStatus = 0x00;
constexpr uint8_t IirThrEmpty = 0x02;
constexpr uint8_t IirReceivedData = 0x04;
constexpr uint8_t IirLineStatus = 0x06;
constexpr uint8_t IirCharacterTimeout = 0x0C;
constexpr uint8_t IirFifoBits = 0xC0;      // 11 on a 16550A with the FIFO on, 10 on the 16550

// FCR
constexpr uint8_t FcrEnable = 0x01;
constexpr uint8_t FcrClearReceive = 0x02;
constexpr uint8_t FcrClearTransmit = 0x04;
constexpr uint8_t FcrDmaMode = 0x08;
constexpr uint8_t FcrTriggerMask = 0xC0;  // 00: 1, 40: 4, 80: 8, C0: 14 bytes

// LCR
constexpr uint8_t LcrWordLengthMask = 0x03;  // 5 + value data bits
constexpr uint8_t LcrTwoStopBits = 0x04;
constexpr uint8_t LcrParityMask = 0x38;      // enable, even, stick
constexpr uint8_t LcrParityEnable = 0x08;
constexpr uint8_t LcrEvenParity = 0x10;
constexpr uint8_t LcrStickParity = 0x20;
constexpr uint8_t LcrBreak = 0x40;
constexpr uint8_t LcrDlab = 0x80;

// MCR
constexpr uint8_t McrDtr = 0x01;
constexpr uint8_t McrRts = 0x02;
constexpr uint8_t McrOut1 = 0x04;
constexpr uint8_t McrOut2 = 0x08;  // gates the UART's interrupt line onto the bus on a PC card
constexpr uint8_t McrLoopback = 0x10;

// LSR
constexpr uint8_t LsrDataReady = 0x01;
constexpr uint8_t LsrOverrun = 0x02;
constexpr uint8_t LsrParityError = 0x04;
constexpr uint8_t LsrFramingError = 0x08;
constexpr uint8_t LsrBreak = 0x10;
constexpr uint8_t LsrErrorBits = LsrOverrun | LsrParityError | LsrFramingError | LsrBreak;  // cleared by a read
constexpr uint8_t LsrThrEmpty = 0x20;
constexpr uint8_t LsrTransmitterEmpty = 0x40;  // THR and the shift register both empty
constexpr uint8_t LsrFifoError = 0x80;         // 16550A with the FIFO on: an error byte is in the FIFO

// MSR
constexpr uint8_t MsrDeltaCts = 0x01;
constexpr uint8_t MsrDeltaDsr = 0x02;
constexpr uint8_t MsrTrailingRi = 0x04;  // RI went from on to off
constexpr uint8_t MsrDeltaDcd = 0x08;
constexpr uint8_t MsrDeltaBits = 0x0F;   // cleared by a read
constexpr uint8_t MsrCts = 0x10;
constexpr uint8_t MsrDsr = 0x20;
constexpr uint8_t MsrRi = 0x40;
constexpr uint8_t MsrDcd = 0x80;

// The divisor latch counts a 1.8432 MHz clock divided by 16.
constexpr uint32_t DivisorClockHz = 115200;

}  // namespace uart
