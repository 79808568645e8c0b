// A GDAL DLL of another version, as the program's look-up sees it: most functions absent.
extern "C" __declspec(dllexport) const char* GDALVersionInfo(const char*) { return "0"; }
