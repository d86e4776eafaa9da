function map = tavrel_object_map(nx, ny, nz, element)
% TAVREL_OBJECT_MAP  An nx-by-ny-by-nz cell array with every element set to the struct element.
%   map = tavrel_object_map(nx, ny, nz)           fills with vacuum
%   map = tavrel_object_map(nx, ny, nz, element)  e.g. tavrel_dielectric(2.25)
%   Element (i, j, k) of the cell array (counted from 1) is the cell at x = i-1, y = j-1,
%   z = k-1 of the world. Two-dimensional worlds have ny = 1. The result keeps three dimensions
%   even when nz is 1 is not supported: tavrel needs a three-dimensional map, so nz > 1.
  if nargin < 4
    element = tavrel_dielectric(1.0);
  end
  map = cell(nx, ny, nz);
  map(:) = {element};
end
