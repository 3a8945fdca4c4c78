#pragma once

// Busy true shows the wait cursor over every window of the program; false brings the
// default cursor back, however many calls with true came before.
void SetBusyCursor(bool Busy);
