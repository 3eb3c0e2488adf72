// A window library that lacks the entry the program looks for, as one left
// over from an older build would: the program must refuse it with a message.

extern "C" __attribute__((visibility("default"))) int quernly_window_main_v0() { return 0; }
