#pragma once
// A position: three doubles with in-place scalar arithmetic and exact comparison.

struct Vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    Vector3() = default;
    Vector3(double dx, double dy, double dz) : x(dx), y(dy), z(dz) {}

    Vector3& operator*=(double s) { x *= s; y *= s; z *= s; return *this; }
    // Adds a scalar to every component.
    Vector3& operator+=(double s) { x += s; y += s; z += s; return *this; }
    // Exact comparison, no tolerance.
    bool operator!=(const Vector3& o) const { return x != o.x || y != o.y || z != o.z; }
    bool operator==(const Vector3& o) const { return !(*this != o); }
    // True when all three components equal s exactly.
    bool operator==(double s) const { return x == s && y == s && z == s; }
};
