#include "pager/program.h"
#include "platform/host/host_machine.h"

int main(int argc, char** argv) {
  platform::host::InstallHostMachine(argc, argv);
  ChimewellMain();
}
