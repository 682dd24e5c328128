// Linked into every program of a sanitizer build (BEAMUP_SANITIZE): points UndefinedBehaviorSanitizer's
// reports at BEAMUP_UBSAN_LOG_PATH as the program starts, where scripts/sanitizer-reports finds them.
// With AddressSanitizer in the same program, UBSan's runtime passes UBSAN_OPTIONS' log_path to the
// setter that AddressSanitizer's runtime exports under the same name as its own, and its reports
// would go to the standard error of whichever process met them. Its own setter is looked up in its
// own library.

#include <dlfcn.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void pointUbsanReports()
{
    const char *path = std::getenv("BEAMUP_UBSAN_LOG_PATH");
    if (!path || !*path)
        return;
    void *ubsan = dlopen("libubsan.so.1", RTLD_NOLOAD | RTLD_LAZY);
    if (!ubsan)
        return;
    using SetReportPath = void (*)(const char *);
    if (const auto set = reinterpret_cast<SetReportPath>(dlsym(ubsan, "__sanitizer_set_report_path")))
        set(path);
    dlclose(ubsan);
}

} // namespace
