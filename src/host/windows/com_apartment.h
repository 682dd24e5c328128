#pragma once

namespace beamup::winhost {

// COM initialised on the calling thread as a single-threaded apartment for this object's life.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

    // False when the thread's COM could not be set up (it was already initialised otherwise).
    [[nodiscard]] bool initialised() const { return _initialised; }

private:
    bool _initialised;
};

} // namespace beamup::winhost
