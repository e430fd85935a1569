// The Windows load entry: loading the engine initialises nothing.
#if defined(_WIN32)
extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long /*reason*/, void* /*reserved*/) {
  return 1;
}
#endif
