/*
 * Runs the start-up steps in a fixed order, then the pager, and ends the process with code 0 when
 * RunPager returns.
 */
#include "pager/program.h"

#include "door/door_startup.h"
#include "pager/pager.h"
#include "platform/console.h"
#include "platform/process.h"
#include "screen/screen_writer.h"
#include "serial/port_core.h"
#include "serial/tick_timer.h"
#include "serial/uart.h"

void ChimewellMain() {
  platform::ConsoleStartup();
  ScreenInit();
  PortCoreStartup();
  UartStartup();
  TimerStartup();
  DoorInit();
  RunPager();
  platform::Halt(0);
}
