// A program that does nothing: the build makes copies of it stamped with the client versions
// that the registry root tests need.

int main()
{
    return 0;
}
