// Meets the sanitizer its argument names, as a test's child process may: "overflow" overflows a
// signed number (UBSan), "overrun" reads past a heap block (AddressSanitizer), "leak" loses a
// block (LeakSanitizer, at exit).

#include <climits>
#include <cstring>
#include <memory>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (std::strcmp(argv[1], "overflow") == 0) {
        volatile int largest = INT_MAX;
        volatile int sum = largest + argc;
        return sum == 0;
    }
    if (std::strcmp(argv[1], "overrun") == 0) {
        const auto bytes = std::make_unique<char[]>(size_t(argc));
        volatile char past = bytes[size_t(argc)];
        return past;
    }
    if (std::strcmp(argv[1], "leak") == 0) {
        static char *volatile lost;
        lost = new char[64];
        lost = nullptr;
        return 0;
    }
    return 2;
}
