function map = tavrel_add_pml(map, thickness, faces, delta)
% TAVREL_ADD_PML  Lines faces of an object map with graded PML cells.
%   map = tavrel_add_pml(map, thickness, faces, delta)
%   faces: a cell array of '-x', '+x', '-y', '+y', '-z', '+z' (a periodic layer world takes
%   {'-z', '+z'}, the wire world {'-x', '+x', '-z', '+z'}, the antenna all six).
%   delta: [dx dy dz] in metres. Each PML cell continues the permittivity of the dielectric it
%   replaces (1 over a Lorentz cell); corners and edges combine the axes' conductivities.
  n = size(map);
  n(end + 1:3) = 1;
  if isscalar(delta), delta = [delta delta delta]; end
  sig = {zeros(1, n(1)), zeros(1, n(2)), zeros(1, n(3))};
  kap = {ones(1, n(1)), ones(1, n(2)), ones(1, n(3))};
  in = {false(1, n(1)), false(1, n(2)), false(1, n(3))};
  for f = 1:numel(faces)
    a = find('xyz' == faces{f}(2));
    if faces{f}(1) == '-'
      cells = 1:thickness; side = 'low';
    else
      cells = n(a) - thickness + 1:n(a); side = 'high';
    end
    [s, k] = tavrel_pml_profile(thickness, side, delta(a));
    sig{a}(cells) = max(sig{a}(cells), s);
    kap{a}(cells) = max(kap{a}(cells), k);
    in{a}(cells) = true;
  end
  for z = 1:n(3)
    for y = 1:n(2)
      for x = 1:n(1)
        if ~(in{1}(x) || in{2}(y) || in{3}(z)), continue; end
        under = map{x, y, z};
        epsr = 1.0;
        if strcmp(under.type, 'DielectricECell') || strcmp(under.type, 'PMLCell')
          epsr = under.epsr;
        end
        r = sqrt(epsr);
        map{x, y, z} = struct('type', 'PMLCell', 'Sx', sig{1}(x) / r, 'Sy', sig{2}(y) / r, ...
                              'Sz', sig{3}(z) / r, 'Kx', kap{1}(x), 'Ky', kap{2}(y), ...
                              'Kz', kap{3}(z), 'epsr', epsr);
      end
    end
  end
end
