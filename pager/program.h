#pragma once
// The program's start order, then the pager; ends the program.

[[noreturn]] void ChimewellMain();
