// The platform layer: facility interfaces live in the headers beside this file; implementations
// are in linux/ (real Linux facilities) and sim/ (the simulated desktop).
