namespace brimvale::shell::gtk {}
