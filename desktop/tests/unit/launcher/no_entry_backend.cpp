// A backend that lacks the entry point, for the launcher's load failure.
extern "C" __attribute__((visibility("default"))) int uvo_backend_other() { return 0; }
