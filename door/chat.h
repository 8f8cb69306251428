#pragma once
// The sysop chat.

void SysopChat();
