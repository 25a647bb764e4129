// A shared library that exports neither DllGetTypeLibInfo nor DllGetClassObject.

extern "C" __attribute__((visibility("default"))) int SampleUnrelatedExport()
{
    return 42;
}
