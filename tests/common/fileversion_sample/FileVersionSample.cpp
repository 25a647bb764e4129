// A program that does nothing: its build stamps it with version information that differs from
// the test program's own, for the tests of TFileVersionInfo.

int main()
{
    return 0;
}
