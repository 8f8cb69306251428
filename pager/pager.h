#pragma once
// The door's own work: logo, availability, reason, the page and the outcome.

void RunPager();
void AskReason();
void PageSysop();
void ReportNoReason();
void ReportSysopAway();
