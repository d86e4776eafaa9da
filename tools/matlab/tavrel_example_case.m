function tavrel_example_case(path)
% TAVREL_EXAMPLE_CASE  Writes a small complete case: a TE plane-wave pulse in the layer world
% onto a slab of epsr 2.25, vacuum wire and antenna worlds, probes above and below the slab.
%   tavrel_example_case('case.mat')
  d = 10e-9;
  c.delX = d; c.delY = d; c.delZ = d;
  c.delT = 0.99 * d / (299792458 * sqrt(3));
  steps = 400;
  t = (0:steps - 1) * c.delT;
  f0 = 1.5e15; sig = 1 / (2 * pi * (f0 / 2.3548));
  c.source = sin(2 * pi * f0 * (t - 5 * sig)) .* exp(-0.5 * ((t - 5 * sig) / sig) .^ 2);
  c.TE = 1;
  layer = tavrel_object_map(18, 1, 60);
  layer(:, 1, 23:26) = {tavrel_dielectric(2.25)};
  c.objectMap2DLayer = tavrel_add_pml(layer, 8, {'-z', '+z'}, d);
  c.objectMap2DWire = tavrel_add_pml(tavrel_object_map(26, 1, 30), 4, {'-x', '+x', '-z', '+z'}, d);
  c.objectMap3D = tavrel_add_pml(tavrel_object_map(10, 10, 10), 2, ...
                                 {'-x', '+x', '-y', '+y', '-z', '+z'}, d);
  c.objectMap2DLayer_outputIndices = [9 9; 0 0; 40 15];
  tavrel_save_case(path, c);
end
