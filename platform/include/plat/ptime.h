// Time seam. Host: the virtual board's clock (real sleeps in real time, an advance of the board
// clock in virtual time).
#pragma once

unsigned int plat_sleep(unsigned int seconds);
int plat_usleep(unsigned int usec);
