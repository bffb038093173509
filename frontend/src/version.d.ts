/** The program's version, from the CMake project (see vite.config.ts). */
declare const __BRIMVALE_VERSION__: string;
